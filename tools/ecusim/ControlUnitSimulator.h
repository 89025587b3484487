#pragma once

#include "tools/ecusim/AdapterModel.h"
#include "tools/ecusim/SimulatorOptions.h"
#include "tools/ecusim/SimulatorLine.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The simulated control unit: reads requests from the master side of a pseudo-terminal (or from a serial
// device) and writes the answers back, with the pacing and faults that the options ask for. One thread,
// one poll loop.
class ControlUnitSimulator
{
public:
    ControlUnitSimulator(const SimulatorOptions& options, SimulatorLine& terminal);

    // With --junk: puts the junk bytes into the device's input, before the device is named to anyone.
    // False on an unexpected error of the device, with a message in error.
    bool placeJunk(std::string& error);

    // Serves until stop becomes non-zero or the device hangs up (--hangup); the signals that set stop
    // must be blocked by the caller and are let through only while waiting (waitMask).
    // False on an unexpected error of the device, with a message in error.
    bool run(const volatile std::sig_atomic_t& stop, const sigset_t& waitMask, std::string& error);

    // With --vanish: how the line goes away (goAway) and comes back as a new device (comeBack, false with
    // a message in error when it cannot); without them the line is closed and does not come back.
    void onVanish(std::function<void()> goAway, std::function<bool(std::string&)> comeBack);

    unsigned long requests() const { return requestCount; }
    unsigned long answers() const { return answersSent; }
    unsigned long strayBytes() const { return inputBytes - requestCount * options.command.size(); }
    // Requests that came while an answer was still going out: a tool out of step with the answers.
    unsigned long requestsWhileAnswering() const { return midAnswerRequests; }
    bool hungUp() const { return hangupDone; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk
    {
        Clock::time_point due;
        std::vector<unsigned char> bytes;
        unsigned answerEnds; // answers whose last byte this chunk holds
    };

    void onInput(const unsigned char* data, std::size_t count, Clock::time_point now);
    void onRequest(Clock::time_point now);
    std::vector<unsigned char> makeAnswer(unsigned long counter);
    // With --garbage: random bytes, about half of the answers cut short.
    std::vector<unsigned char> makeGarbage();
    // Queues bytes to go out no earlier than earliest and after everything queued before; paced, each
    // byte leaves at the end of its own wire time.
    void schedule(const std::vector<unsigned char>& bytes, Clock::time_point earliest, bool endsAnswer);
    // With --stall: whether the device is busy elsewhere at now (the first request starts the clock).
    bool stalled(Clock::time_point now) const;
    // Moves what came off the line by now through the adapter to the bytes ready for the tool.
    void deliver(Clock::time_point now);
    // Takes count bytes held in the adapter as one chunk ready for the tool.
    void passOn(std::size_t count);
    // Whether some of an answer has not reached the tool yet.
    bool answerUnderway() const;
    // Writes what is due; false on a fatal write error.
    bool writeDue(Clock::time_point now, std::string& error);
    // With --hangup, once the last answer went out and was read: closes the device. True when it did.
    bool hangUpWhenDue(Clock::time_point now);
    // True once the last answer went out and the tool has read it, or a second after the first look
    // (a tool that stopped reading); due keeps the time of that first look.
    bool lastAnswerTaken(Clock::time_point now, Clock::time_point& due) const;
    // With --vanish, once its answers went out and were read: the line goes away. True when it did.
    bool vanishWhenDue(Clock::time_point now);
    // The line comes back once its time away is over; false on an error, with a message.
    bool comeBackWhenDue(Clock::time_point now, std::string& error);
    // How long the next wait may last (null: until input or a signal); adds POLLOUT to events when the
    // wait is for room to write.
    const timespec* nextWait(timespec& timeout, short& events) const;
    // The time to the next due byte or release: the wait for it.
    const timespec* waitUntilDue(timespec& timeout) const;
    // Takes all input that is waiting; false on a fatal read error.
    bool readInput(std::string& error);

    const SimulatorOptions& options;
    SimulatorLine& terminal;
    const Clock::duration byteTime;
    std::deque<Chunk> outQueue; // on the line, each due when it has come off it
    AdapterModel adapter;
    std::deque<Chunk> adapterHeld; // off the line, held in the adapter
    std::deque<Chunk> ready;       // passed on, to be written to the tool
    Clock::time_point lineFree;
    bool writeBlocked = false;
    std::string window;
    std::vector<unsigned char> heldTail;
    std::mt19937 random;
    unsigned long requestCount = 0;
    unsigned long midAnswerRequests = 0;
    unsigned long inputBytes = 0;
    unsigned long answersQueued = 0;
    unsigned long answersSent = 0;
    unsigned long floodCounter = 0;
    bool hangupDone = false;
    std::function<void()> goAway;
    std::function<bool(std::string&)> comeBack;
    bool vanishDone = false; // it went away (it goes once)
    bool away = false;       // and is away now
    Clock::time_point vanishDue;
    Clock::time_point returnDue;
    Clock::time_point hangupDue;
    Clock::time_point lastWrite;
    Clock::time_point firstRequest;
};
