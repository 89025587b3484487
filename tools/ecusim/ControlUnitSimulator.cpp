#include "tools/ecusim/ControlUnitSimulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace
{
// 8N1: a start bit, eight data bits and a stop bit per byte.
std::chrono::nanoseconds wireTime(unsigned baud)
{
    if (baud == 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(10LL * 1000000000LL / baud);
}

const unsigned char junkByte = 0xEE;
// Bytes written to the master reach the device's input a moment later, not within the write call.
const std::chrono::milliseconds settleTime(20);
} // namespace

ControlUnitSimulator::ControlUnitSimulator(const SimulatorOptions& opts, SimulatorLine& term)
    : options(opts), terminal(term), byteTime(wireTime(opts.baud)),
      adapter(opts.adapter, opts.adapterValue, wireTime(opts.baud)), lineFree(Clock::now()), random(opts.seed)
{
}

std::vector<unsigned char> ControlUnitSimulator::makeAnswer(unsigned long counter)
{
    std::vector<unsigned char> answer(options.length);
    for (std::size_t p = 0; p < answer.size(); ++p)
        answer[p] = static_cast<unsigned char>(p);
    if (!answer.empty())
        answer[0] = static_cast<unsigned char>(counter);
    return answer;
}

void ControlUnitSimulator::schedule(const std::vector<unsigned char>& bytes, Clock::time_point earliest,
                                    bool endsAnswer)
{
    Clock::time_point t = std::max(earliest, lineFree);
    if (byteTime.count() == 0)
    {
        outQueue.push_back(Chunk{t, bytes, endsAnswer ? 1u : 0u});
        lineFree = t;
        return;
    }
    for (std::size_t k = 0; k < bytes.size(); ++k)
    {
        t += byteTime;
        outQueue.push_back(Chunk{t, {bytes[k]}, endsAnswer && k + 1 == bytes.size() ? 1u : 0u});
    }
    if (bytes.empty())
        outQueue.push_back(Chunk{t, {}, endsAnswer ? 1u : 0u});
    lineFree = t;
}

bool ControlUnitSimulator::stalled(Clock::time_point now) const
{
    if (!options.stall || requestCount == 0)
        return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - firstRequest).count();
    return ms >= options.stallEveryMs && ms % options.stallEveryMs < options.stallMs;
}

std::vector<unsigned char> ControlUnitSimulator::makeGarbage()
{
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::size_t size = options.length;
    if (random() % 2 == 0)
        size = std::uniform_int_distribution<std::size_t>(0, options.length)(random);
    std::vector<unsigned char> answer(size);
    for (unsigned char& b : answer)
        b = static_cast<unsigned char>(byte(random));
    return answer;
}

void ControlUnitSimulator::onRequest(Clock::time_point now)
{
    const unsigned long index = requestCount++;
    if (index == 0)
        firstRequest = now;
    if (options.flood)
        return;
    if (answerUnderway())
        ++midAnswerRequests;
    // Busy with something else: the request goes unheard, and nothing else goes out for it.
    if (stalled(now))
        return;
    // The rest of the answer before: it was "late", so it lands in front of this one.
    if (!heldTail.empty())
    {
        schedule(heldTail, now, true);
        heldTail.clear();
    }
    if (options.hangup && answersQueued >= options.hangupAfter)
        return;
    // The request that meets a line about to go away gets no answer: it went out with the device.
    if (options.vanish && !vanishDone && answersQueued >= options.vanishAfter)
        return;
    if (options.dropEvery != 0 && (index + 1) % options.dropEvery == 0)
        return;

    const std::vector<unsigned char> answer = options.garbage ? makeGarbage() : makeAnswer(index);
    ++answersQueued;

    // The request's own bytes take their wire time before the answer can start.
    const Clock::time_point earliest =
        now + byteTime * options.command.size() + std::chrono::milliseconds(options.delayMs);
    if (options.split && options.splitAt < answer.size() && (index + 1) % options.splitEvery == 0)
    {
        const std::vector<unsigned char> head(answer.begin(), answer.begin() + options.splitAt);
        const std::vector<unsigned char> tail(answer.begin() + options.splitAt, answer.end());
        schedule(head, earliest, false);
        if (options.splitUntilNextRequest)
            heldTail = tail;
        else
            schedule(tail, lineFree + std::chrono::milliseconds(options.splitGapMs), true);
    }
    else
        schedule(answer, earliest, true);
}

void ControlUnitSimulator::onInput(const unsigned char* data, std::size_t count, Clock::time_point now)
{
    inputBytes += count;
    const std::string& command = options.command;
    for (std::size_t i = 0; i < count; ++i)
    {
        window.push_back(static_cast<char>(data[i]));
        if (window.size() > command.size())
            window.erase(0, window.size() - command.size());
        if (window == command)
        {
            window.clear();
            onRequest(now);
        }
    }
}

bool ControlUnitSimulator::answerUnderway() const
{
    return !outQueue.empty() || !adapterHeld.empty() || !ready.empty();
}

void ControlUnitSimulator::passOn(std::size_t count)
{
    Chunk out{Clock::time_point(), {}, 0};
    while (!adapterHeld.empty())
    {
        Chunk& front = adapterHeld.front();
        const std::size_t n = std::min(count, front.bytes.size());
        out.bytes.insert(out.bytes.end(), front.bytes.begin(), front.bytes.begin() + n);
        front.bytes.erase(front.bytes.begin(), front.bytes.begin() + n);
        count -= n;
        if (!front.bytes.empty())
            break;
        out.answerEnds += front.answerEnds;
        adapterHeld.pop_front();
    }
    ready.push_back(std::move(out));
}

void ControlUnitSimulator::deliver(Clock::time_point now)
{
    while (!outQueue.empty() && outQueue.front().due <= now)
    {
        Chunk& chunk = outQueue.front();
        if (options.adapter == AdapterKind::None)
            ready.push_back(std::move(chunk));
        else
        {
            adapter.arrive(chunk.due, chunk.bytes.size());
            adapterHeld.push_back(std::move(chunk));
        }
        outQueue.pop_front();
        // Each release is one write, so that the tool finds a burst whole.
        while (const std::size_t count = adapter.takeRelease())
            passOn(count);
    }
    adapter.advance(now);
    while (const std::size_t count = adapter.takeRelease())
        passOn(count);
    // The end of an empty answer goes with the bytes before it.
    if (adapter.held() == 0 && !adapterHeld.empty())
        passOn(0);
}

bool ControlUnitSimulator::writeDue(Clock::time_point now, std::string& error)
{
    writeBlocked = false;
    deliver(now);
    while (!ready.empty())
    {
        Chunk& chunk = ready.front();
        if (!chunk.bytes.empty())
        {
            const ssize_t n = ::write(terminal.masterFd(), chunk.bytes.data(), chunk.bytes.size());
            if (n < 0)
            {
                if (errno == EAGAIN || errno == EINTR)
                {
                    // The device's input is full: the tool is not reading. Wait until it has room.
                    writeBlocked = errno == EAGAIN;
                    return true;
                }
                error = std::string("write to the device failed: ") + std::strerror(errno);
                return false;
            }
            lastWrite = now;
            chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + n);
            if (!chunk.bytes.empty())
            {
                writeBlocked = true;
                return true;
            }
        }
        answersSent += chunk.answerEnds;
        ready.pop_front();
    }
    return true;
}

bool ControlUnitSimulator::lastAnswerTaken(Clock::time_point now, Clock::time_point& due) const
{
    // Going away discards what the tool has not read yet, so let it take the last answer first
    // (bounded: a tool that stopped reading sees the line go after a second).
    if (due == Clock::time_point())
        due = now + std::chrono::seconds(1);
    return now >= due || (terminal.pendingInput() <= 0 && now >= lastWrite + settleTime);
}

bool ControlUnitSimulator::hangUpWhenDue(Clock::time_point now)
{
    // With 0 answers to give, the hang-up waits for the first request.
    if (!options.hangup || answersSent < options.hangupAfter || requestCount == 0)
        return false;
    if (!lastAnswerTaken(now, hangupDue))
        return false;
    terminal.close();
    hangupDone = true;
    return true;
}

void ControlUnitSimulator::onVanish(std::function<void()> leave, std::function<bool(std::string&)> back)
{
    goAway = std::move(leave);
    comeBack = std::move(back);
}

bool ControlUnitSimulator::vanishWhenDue(Clock::time_point now)
{
    if (!options.vanish || vanishDone || answersSent < options.vanishAfter || requestCount == 0)
        return false;
    if (!lastAnswerTaken(now, vanishDue))
        return false;
    if (goAway)
        goAway();
    else
        terminal.close();
    // Nothing of the old line reaches the new one: a new device starts empty.
    outQueue.clear();
    adapterHeld.clear();
    ready.clear();
    adapter.clear();
    heldTail.clear();
    window.clear();
    writeBlocked = false;
    vanishDone = away = true;
    returnDue = now + std::chrono::milliseconds(options.vanishMs);
    return true;
}

bool ControlUnitSimulator::comeBackWhenDue(Clock::time_point now, std::string& error)
{
    if (!away || now < returnDue)
        return true;
    away = false;
    lineFree = lastWrite = now;
    if (!comeBack)
    {
        error = "the device cannot come back";
        return false;
    }
    return comeBack(error);
}

const timespec* ControlUnitSimulator::nextWait(timespec& timeout, short& events) const
{
    timeout = timespec{};
    if (away)
    {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::max(Clock::duration::zero(), returnDue - Clock::now()))
                            .count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000LL);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000LL);
        return &timeout;
    }
    if (hangupDue != Clock::time_point() || (vanishDue != Clock::time_point() && !vanishDone))
    {
        timeout.tv_nsec = 1000000;
        return &timeout;
    }
    if (writeBlocked)
    {
        events |= POLLOUT;
        return nullptr;
    }
    if (options.flood && outQueue.empty())
        return &timeout; // no pause: only look for input, then send the next bytes
    return waitUntilDue(timeout);
}

const timespec* ControlUnitSimulator::waitUntilDue(timespec& timeout) const
{
    const Clock::time_point due =
        std::min(outQueue.empty() ? Clock::time_point::max() : outQueue.front().due, adapter.nextRelease());
    if (due == Clock::time_point::max())
        return nullptr;
    const auto wait = std::max(Clock::duration::zero(), due - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return &timeout;
}

bool ControlUnitSimulator::readInput(std::string& error)
{
    unsigned char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(terminal.masterFd(), buffer, sizeof buffer);
        if (n > 0)
        {
            onInput(buffer, static_cast<std::size_t>(n), Clock::now());
            continue;
        }
        // EIO only while no one has the device open, which our own open slave side prevents;
        // treat it like "nothing waiting" all the same.
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
        {
            error = std::string("read from the device failed: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
}

bool ControlUnitSimulator::placeJunk(std::string& error)
{
    if (options.junk == 0)
        return true;
    const std::vector<unsigned char> junk(options.junk, junkByte);
    const ssize_t n = ::write(terminal.masterFd(), junk.data(), junk.size());
    if (n < 0 && errno != EAGAIN && errno != EINTR)
    {
        error = std::string("write to the device failed: ") + std::strerror(errno);
        return false;
    }
    const std::size_t placed = n > 0 ? static_cast<std::size_t>(n) : 0;
    lastWrite = Clock::now();
    // What the line does not take now goes out as soon as it has room.
    if (placed < junk.size())
        ready.push_back(Chunk{lastWrite, std::vector<unsigned char>(junk.begin() + placed, junk.end()), 0});
    // The bytes reach the device's input a moment after the write; wait for them (bounded), so that they
    // are there when the tool opens the device, however soon that is.
    const Clock::time_point deadline = lastWrite + std::chrono::seconds(1);
    while (!terminal.holdsWritten(static_cast<int>(placed)) && Clock::now() < deadline)
        ::usleep(1000);
    return true;
}

bool ControlUnitSimulator::run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask,
                               std::string& error)
{
    while (!stop)
    {
        const Clock::time_point now = Clock::now();
        // More only once the last went out: a tool that does not read holds the flood back.
        if (options.flood && outQueue.empty() && ready.empty())
            schedule(makeAnswer(floodCounter++), now, false);
        if (!away && !writeDue(now, error))
            return false;
        if (hangUpWhenDue(now))
            return true;
        vanishWhenDue(now);
        if (!comeBackWhenDue(now, error))
            return false;

        pollfd fd{terminal.masterFd(), POLLIN, 0};
        timespec timeout;
        const timespec* timeoutPtr = nextWait(timeout, fd.events);
        if (ppoll(&fd, 1, timeoutPtr, &waitMask) < 0)
        {
            if (errno == EINTR)
                continue;
            error = std::string("poll failed: ") + std::strerror(errno);
            return false;
        }
        // While the line is away there is no descriptor (-1), and poll only waits.
        if (away || fd.fd < 0)
            continue;
        if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readInput(error))
            return false;
        // Our pseudo-terminal never hangs up while we hold its device side; a served port does when its
        // adapter goes away, and would then be reported ready for ever.
        if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        {
            error = "the device went away";
            return false;
        }
    }
    return true;
}
