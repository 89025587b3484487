#include "app/diagnosis/LinkDiagnosis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
// An FTDI full-speed chip's packet holds 62 data bytes; a CH340's 32; a 16550's trigger levels above 1
// (a trigger of 1 stalls for less than an empty read).
const double ftdiPacket = 62.0;
const double ch340Packet = 32.0;
const double uartTriggers[] = {14.0, 8.0, 4.0};
// What a fix leaves of each answer's wait: a timer of 1 ms; a chip or a control unit that passes bytes on at
// once (what a pseudo-terminal adds, measured: 0.2 ms).
const double timerOneResidualMs = 1.0;
const double atOnceResidualMs = 0.2;
// An empty read is about 1 ms; one that takes longer (a busy machine) makes the count a lower bound, so a
// stall's empty reads are taken as at least this share of its time.
const double leastShareCounted = 0.3;

std::string format(const char* pattern, double a)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

std::string ms(double value)
{
    return format("%.1f ms", value);
}

std::string perSec(double value)
{
    return format("%.1f answers/s", value);
}

std::string number(double value)
{
    return std::fabs(value - std::round(value)) < 0.05 ? format("%.0f", value) : format("%.1f", value);
}

struct Figures
{
    double byteMs = 0.0;
    double wireMs = 0.0;  // request and answer
    double cycleMs = 0.0; // one request's time in the run
    double wireLimit = 0.0;
    double excessMs = 0.0; // each answer beyond its wire time
    double firstMs = 0.0;  // empty reads before the first byte per answer, dropped answers' budgets left out
    std::vector<Stall> stalls;
};

Figures figuresOf(const DiagnosisInput& in)
{
    Figures f;
    f.byteMs = in.baudRate > 0 ? 10000.0 / in.baudRate : 0.0;
    f.wireMs = (static_cast<double>(in.requestBytes) + in.answerBytes) * f.byteMs;
    f.cycleMs = in.packetPerSec > 0 ? 1000.0 / in.packetPerSec : 0.0;
    f.wireLimit = in.wireLimitPerSec > 0 ? in.wireLimitPerSec : (f.wireMs > 0 ? 1000.0 / f.wireMs : 0.0);
    f.stalls = findStalls(in);
    if (!in.emptyReads.empty() && in.received > 0)
    {
        const double dropBudgets = static_cast<double>(in.dropped) * in.budget;
        f.firstMs = std::max(0.0, in.emptyReads[0] - dropBudgets) / in.received;
    }
    if (in.answerMedianMs > 0)
        f.excessMs = std::max(0.0, in.answerMedianMs - f.wireMs);
    else
    {
        f.excessMs = std::max(0.0, f.firstMs - (in.requestBytes + 1.0) * f.byteMs);
        for (const Stall& s : f.stalls)
            f.excessMs += s.msPerAnswer;
        // Behind an adapter that holds bytes the reader also waits while the held bytes cross the wire, so
        // the empty reads count more than the wait beyond it; a request's time in the run bounds it.
        if (f.cycleMs > 0)
            f.excessMs = std::min(f.excessMs, std::max(0.0, f.cycleMs - f.wireMs));
    }
    return f;
}

// The rate once the wait the fix removes is gone and residualMs is left: never below the rate now, never
// above the wire limit.
double expectedRate(const DiagnosisInput& in, const Figures& f, double removedMs, double residualMs)
{
    if (f.cycleMs <= 0)
        return 0.0;
    const double cycle = f.cycleMs - removedMs + residualMs;
    double rate = cycle > 0 ? 1000.0 / cycle : f.wireLimit;
    if (f.wireLimit > 0)
        rate = std::min(rate, f.wireLimit);
    return std::max(rate, in.packetPerSec);
}

std::vector<uint32_t> positionsOf(const std::vector<Stall>& stalls)
{
    std::vector<uint32_t> positions;
    for (const Stall& s : stalls)
        positions.push_back(static_cast<uint32_t>(std::lround(s.position)));
    return positions;
}

std::string positionsText(const std::vector<uint32_t>& positions)
{
    std::string text;
    for (uint32_t p : positions)
        text += (text.empty() ? "" : ", ") + std::to_string(p);
    return text;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Every stall but the last (which may be a rest waiting for a timer or a silence) within a factor of two
// of their median.
bool lengthsConsistent(const std::vector<Stall>& stalls)
{
    if (stalls.size() < 3)
        return true;
    std::vector<double> lengths;
    for (std::size_t i = 0; i + 1 < stalls.size(); ++i)
        lengths.push_back(stalls[i].msPerAnswer);
    const double m = median(lengths);
    return std::all_of(lengths.begin(), lengths.end(),
                       [m](double l) { return l <= 2.0 * m && l >= 0.5 * m; });
}

enum class Family
{
    Any,
    Ftdi,
    Ch340,
    Uart,
    Other
};

Family familyOf(const DiagnosisAdapter& a)
{
    if (a.driver.empty() && a.vendorId.empty())
        return Family::Any;
    if (a.driver == "ftdi_sio" || a.vendorId == "0403" || a.driver == "FTDIBUS" || a.driver == "FTSER2K")
        return Family::Ftdi;
    if (a.driver == "ch341" || a.vendorId == "1a86" || a.driver.rfind("CH341", 0) == 0)
        return Family::Ch340;
    if (a.driver == "serial" || a.driver.rfind("serial8250", 0) == 0 || a.driver == "Serial")
        return Family::Uart;
    return Family::Other;
}

bool allows(Family have, Family want)
{
    return have == Family::Any || have == want;
}

std::string portName(const DiagnosisAdapter& a, const char* fallback)
{
    const std::string::size_type slash = a.device.find_last_of('/');
    const std::string name = slash == std::string::npos ? a.device : a.device.substr(slash + 1);
    return name.rfind("tty", 0) == 0 ? name : fallback;
}

std::string ftdiFix(const DiagnosisAdapter& a)
{
    if (a.windows)
        return "Device Manager, Ports (COM & LPT), the adapter" +
               (a.device.empty() ? "" : " (" + a.device + ")") +
               ", Properties, Port Settings, Advanced, Latency Timer (msec): 1, then plug the adapter in "
               "again; "
               "the setting is the registry value LatencyTimer (a DWORD) under the adapter's key "
               "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\...\\0000\\Device Parameters" +
               (a.latencyTimerPath.empty() ? "" : " (" + a.latencyTimerPath + ")");
    const std::string path = !a.latencyTimerPath.empty()
                                 ? a.latencyTimerPath
                                 : "/sys/bus/usb-serial/devices/" + portName(a, "ttyUSB0") + "/latency_timer";
    return "set the latency timer to 1 ms: echo 1 | sudo tee " + path +
           " (until the adapter is plugged in again); to keep it after a replug, the udev rule "
           "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\" in "
           "/etc/udev/rules.d/60-serialtest-ftdi-latency.rules, then sudo udevadm control --reload";
}

std::string ch340Fix()
{
    return "a CH340 has no latency timer to set: use an adapter that passes bytes on within a millisecond "
           "(an "
           "FTDI with its latency timer at 1 ms, or a USB CDC device), or answers whose length is a multiple "
           "of 32 bytes, so that no rest waits for the line to fall silent";
}

std::string uartFix(const DiagnosisAdapter& a)
{
    if (a.windows)
        return "Device Manager, Ports (COM & LPT), the port" +
               (a.device.empty() ? "" : " (" + a.device + ")") +
               ", Properties, Port Settings, Advanced, Receive Buffer: Low (1)";
    return "lower the receive FIFO's trigger level to 1 byte: echo 1 | sudo tee /sys/class/tty/" +
           portName(a, "ttyS0") +
           "/rx_trig_bytes (where the UART and its driver offer it; the setting lasts until the next boot)";
}

const std::string controlUnitFix =
    "the wait is in the control unit, not in the host: no setting of the adapter or the port shortens it; "
    "a firmware that answers at once, or a longer answer per request (fewer requests for the same data), "
    "does";

// A chip that passes its bytes on P at a time: a stall within a byte of every multiple of P below the
// answer's length and none elsewhere, the first P bytes held before the first byte too, each stall no
// longer than the next chunk's wire time allows (the last may be a rest waiting for a timer or a silence).
bool chunksOf(double P, const DiagnosisInput& in, const Figures& f)
{
    const std::size_t multiples = in.answerBytes > P ? static_cast<std::size_t>((in.answerBytes - 1) / P) : 0;
    if (multiples == 0 || f.stalls.size() != multiples)
        return false;
    for (std::size_t k = 1; k <= multiples; ++k)
    {
        const Stall& s = f.stalls[k - 1];
        if (std::fabs(s.position - k * P) > 1.0)
            return false;
        if (k < multiples && s.msPerAnswer > 1.5 * P * f.byteMs + 1.0)
            return false;
    }
    const double heldFirst = (in.requestBytes + P) * f.byteMs;
    return f.firstMs >= leastShareCounted * heldFirst - 0.5 && lengthsConsistent(f.stalls);
}

// A chip that only chunks (no timer) delays an answer's end by its rest's silence at most: a timed run
// whose answers are later than a chunk's wire time and 2 ms beyond the wire is something else (a control
// unit that waits and pauses where chunks would stall).
bool onlyChunksLate(double P, const DiagnosisInput& in, const Figures& f)
{
    return in.answerMedianMs <= 0 || f.excessMs <= P * f.byteMs + 2.0;
}

Diagnosis base(const char* cause, const DiagnosisInput& in, const Figures& f, double periodBytes)
{
    Diagnosis d;
    d.cause = cause;
    d.periodBytes = periodBytes;
    d.periodMs = periodBytes * f.byteMs;
    d.positions = positionsOf(f.stalls);
    d.locksToPerSec = in.packetPerSec;
    return d;
}

std::string stallsText(const Figures& f, const Diagnosis& d)
{
    std::vector<double> lengths;
    for (const Stall& s : f.stalls)
        lengths.push_back(s.msPerAnswer);
    return "stalls before bytes " + positionsText(d.positions) + " (about " + ms(median(lengths)) +
           " each per answer by its empty reads)";
}

std::string answersText(const DiagnosisInput& in, const Figures& f)
{
    std::string text = "each answer " + ms(f.excessMs) + " beyond its wire time of " + ms(f.wireMs);
    if (in.packetPerSec > 0)
        text += ", " + perSec(in.packetPerSec) + " of the line's " + perSec(f.wireLimit);
    return text;
}

// An FTDI chip passes full packets at once and holds each answer's rest for its latency timer.
bool ftdiPacketCause(const DiagnosisInput& in, const Figures& f, const std::string& rule, Diagnosis& out)
{
    if (!chunksOf(ftdiPacket, in, f))
        return false;
    Diagnosis d = base(diagnosisCause::ftdiLatencyTimer, in, f, ftdiPacket);
    // Unknown, the timer shows as the rest's wait: most of the answer's time beyond the wire.
    const std::string timer = in.adapter.latencyTimerMs > 0
                                  ? number(in.adapter.latencyTimerMs) + " ms"
                                  : "about " + number(std::round(f.excessMs)) + " ms by each answer's wait";
    d.title = "the adapter passes full 62-byte packets at once and holds the rest of each answer for its "
              "latency timer (" +
              timer + ")";
    d.evidence =
        stallsText(f, d) + ": full packets every 62 bytes (" + ms(d.periodMs) + "), " + answersText(in, f);
    d.rule = "a stall within one byte of every multiple of 62 below the answer's length and none elsewhere, "
             "the first 62 bytes held before the first byte, " +
             rule;
    d.fix = ftdiFix(in.adapter);
    d.expectedPerSec = expectedRate(in, f, f.excessMs, timerOneResidualMs);
    out = d;
    return true;
}

bool ch340Cause(const DiagnosisInput& in, const Figures& f, const std::string& rule, Diagnosis& out)
{
    if (!chunksOf(ch340Packet, in, f) || !onlyChunksLate(ch340Packet, in, f))
        return false;
    Diagnosis d = base(diagnosisCause::ch340Chunks, in, f, ch340Packet);
    d.title = "the adapter (a CH340's way) passes bytes on in 32-byte chunks, the rest after a silence";
    d.evidence =
        stallsText(f, d) + ": a chunk every 32 bytes (" + ms(d.periodMs) + "), " + answersText(in, f);
    d.rule = "a stall within one byte of every multiple of 32 below the answer's length and none elsewhere, "
             "each no longer than a chunk's wire time, the first 32 bytes held before the first byte, " +
             rule;
    d.fix = ch340Fix();
    d.expectedPerSec = expectedRate(in, f, f.excessMs, atOnceResidualMs);
    out = d;
    return true;
}

// The highest trigger level the stalls fit wins.
bool uartCause(const DiagnosisInput& in, const Figures& f, const std::string& rule, Diagnosis& out)
{
    for (const double trigger : uartTriggers)
    {
        if (!chunksOf(trigger, in, f) || !onlyChunksLate(trigger, in, f))
            continue;
        Diagnosis d = base(diagnosisCause::uartFifoTrigger, in, f, trigger);
        d.title = "the UART's receive FIFO passes bytes at its trigger level of " + number(trigger) +
                  ", the rest after four character times of silence";
        d.evidence = stallsText(f, d) + ": every " + number(trigger) + " bytes (" + ms(d.periodMs) + "), " +
                     answersText(in, f);
        d.rule = "a stall within one byte of every multiple of " + number(trigger) +
                 " below the answer's length and none elsewhere, each no longer than the trigger's wire "
                 "time, the first bytes up to the trigger held before the first byte, " +
                 rule;
        d.fix = uartFix(in.adapter);
        d.expectedPerSec = expectedRate(in, f, f.excessMs, atOnceResidualMs);
        out = d;
        return true;
    }
    return false;
}

struct Bursts
{
    double period = 0.0; // bytes between bursts
    double periodMs = 0.0;
    double timer = 0.0; // ms, known or taken from the period
};

// Bursts a timer period apart, at a phase of their own, each stall most of the period.
bool timerBursts(const DiagnosisInput& in, const Figures& f, Bursts& b)
{
    std::vector<double> steps;
    for (std::size_t i = 1; i < f.stalls.size(); ++i)
        steps.push_back(f.stalls[i].position - f.stalls[i - 1].position);
    const double P = median(steps);
    const bool regular =
        std::all_of(steps.begin(), steps.end(), [P](double s) { return std::fabs(s - P) <= 1.0; });
    b.period = P;
    b.periodMs = P * f.byteMs;
    b.timer = in.adapter.latencyTimerMs > 0 ? in.adapter.latencyTimerMs : std::round(b.periodMs);
    // The first bytes wait for a tick too.
    bool long_enough = f.firstMs >= leastShareCounted * b.periodMs;
    for (std::size_t i = 0; i + 1 < f.stalls.size(); ++i)
        long_enough = long_enough && f.stalls[i].msPerAnswer >= leastShareCounted * b.periodMs;
    return regular && P >= 2.0 && f.stalls.front().position <= P + 1.0 && b.timer >= 2.0 &&
           std::fabs(b.periodMs - b.timer) <= f.byteMs && long_enough && lengthsConsistent(f.stalls);
}

// A latency timer that runs out before a packet fills: bursts a timer period apart, at a phase of its
// own, each stall most of the period, and the request loop locked to whole periods.
bool ftdiTimerCause(const DiagnosisInput& in, const Figures& f, const std::string& rule, Diagnosis& out)
{
    Bursts b;
    if (f.stalls.size() < 2 || !timerBursts(in, f, b))
        return false;
    Diagnosis d = base(diagnosisCause::ftdiLatencyTimer, in, f, b.period);
    d.title = "the adapter holds received bytes for its latency timer of " + number(b.timer) +
              " ms and passes them on in bursts";
    std::string lock;
    if (f.cycleMs > 0)
        lock = "; each request takes " + ms(f.cycleMs) + ", " + format("%.1f", f.cycleMs / b.timer) +
               " timer periods, so the run locks to " + perSec(in.packetPerSec);
    d.evidence = stallsText(f, d) + ": a burst every " + format("%.1f", b.period) + " bytes (" +
                 ms(b.periodMs) + "), " + answersText(in, f) + lock;
    d.rule = "at least two stalls, each step between them within one byte of their median, that period "
             "within one byte time of the timer (" +
             number(b.timer) +
             " ms), each stall and the wait before the first byte at least 30 % of the period, " + rule;
    d.fix = ftdiFix(in.adapter);
    d.expectedPerSec = expectedRate(in, f, f.excessMs, timerOneResidualMs);
    out = d;
    return true;
}

// Each mechanism in turn, the first that fits the stalls named; an adapter whose family is known is only
// tried for its own.
bool adapterCause(const DiagnosisInput& in, const Figures& f, Diagnosis& out)
{
    const Family family = familyOf(in.adapter);
    const std::string rule = "in " + std::to_string(in.received) + " answers";
    if (allows(family, Family::Ftdi) && ftdiPacketCause(in, f, rule, out))
        return true;
    if (allows(family, Family::Ch340) && ch340Cause(in, f, rule, out))
        return true;
    if (allows(family, Family::Uart) && uartCause(in, f, rule, out))
        return true;
    return allows(family, Family::Ftdi) && ftdiTimerCause(in, f, rule, out);
}

} // namespace

std::vector<Stall> findStalls(const DiagnosisInput& in)
{
    std::vector<Stall> stalls;
    if (in.received == 0)
        return stalls;
    const double answers = in.received;
    const std::size_t n = std::min<std::size_t>(in.emptyReads.size(), in.answerBytes);
    // A busy machine scatters a few empty reads anywhere: a position counts when it holds a tenth of the
    // largest count too, and a stall when it holds a fifth of the largest stall.
    uint32_t peak = 0;
    for (std::size_t p = 1; p < n; ++p)
        peak = std::max(peak, in.emptyReads[p]);
    const double seen = std::max({1.0, 0.05 * answers, 0.1 * peak});
    for (std::size_t p = 1; p < n;)
    {
        if (in.emptyReads[p] < seen)
        {
            ++p;
            continue;
        }
        Stall s;
        s.first = static_cast<uint32_t>(p);
        double sum = 0.0;
        double weighted = 0.0;
        // A gap of one or two positions does not end a stall: a late reader splits one wait in parts.
        for (std::size_t gap = 0; p < n && gap <= 2; ++p)
        {
            if (in.emptyReads[p] < seen)
            {
                ++gap;
                continue;
            }
            gap = 0;
            sum += in.emptyReads[p];
            weighted += static_cast<double>(p) * in.emptyReads[p];
            s.last = static_cast<uint32_t>(p);
        }
        p = s.last + 1;
        s.position = weighted / sum;
        s.msPerAnswer = sum / answers;
        if (s.msPerAnswer >= 0.25)
            stalls.push_back(s);
    }
    double longest = 0.0;
    for (const Stall& s : stalls)
        longest = std::max(longest, s.msPerAnswer);
    stalls.erase(std::remove_if(stalls.begin(), stalls.end(),
                                [longest](const Stall& s) { return s.msPerAnswer < 0.2 * longest; }),
                 stalls.end());
    return stalls;
}

std::vector<Diagnosis> diagnoseLink(const DiagnosisInput& in)
{
    std::vector<Diagnosis> causes;
    if (in.received < minDiagnosedAnswers || in.baudRate <= 0 || in.answerBytes == 0)
        return causes;
    // Answers that hold bytes of others (more than one request in a hundred out of step): the table's stalls
    // are then where answers were cut and joined, not where the line held them.
    if (static_cast<uint64_t>(in.outOfStep) * 100 > in.requests)
        return causes;
    const Figures f = figuresOf(in);
    Diagnosis d;
    if (adapterCause(in, f, d))
    {
        causes.push_back(d);
        return causes;
    }
    const std::string rule = "in " + std::to_string(in.received) + " answers";
    // Before the first byte: more than the request's and the first byte's wire time, by at least 2 ms and a
    // tenth of a request's time, in the empty reads and in the answer times alike.
    const double natural = (in.requestBytes + 1.0) * f.byteMs;
    const double margin = std::max(2.0, 0.1 * f.cycleMs);
    double pauses = 0.0;
    for (const Stall& s : f.stalls)
        pauses += s.msPerAnswer;
    const double turnaroundMs = in.answerMedianMs > 0 ? f.excessMs - pauses : f.firstMs - natural;
    if (f.firstMs - natural >= margin && turnaroundMs >= margin)
    {
        Diagnosis t = base(diagnosisCause::controlUnitTurnaround, in, f, 0.0);
        t.positions = {0};
        t.title = "the control unit takes its time before the first byte of each answer";
        t.evidence = format("%.1f", f.firstMs) +
                     " empty reads per answer before byte 0, where the request and "
                     "the first byte take " +
                     ms(natural) + " on the wire; " + answersText(in, f);
        t.rule = "the wait before the first byte exceeds the wire time by at least " + ms(margin) +
                 ", by the empty reads and by the answer times, with no adapter's pattern, " + rule;
        t.fix = controlUnitFix;
        t.expectedPerSec = expectedRate(in, f, std::max(0.0, turnaroundMs), atOnceResidualMs);
        causes.push_back(t);
    }
    // One pause at one position: a single narrow stall of at least an empty read per answer.
    if (f.stalls.size() == 1 && f.stalls[0].last - f.stalls[0].first <= 2 && f.stalls[0].msPerAnswer >= 1.0)
    {
        const Stall& s = f.stalls[0];
        Diagnosis p = base(diagnosisCause::controlUnitPause, in, f, 0.0);
        p.title = "the control unit pauses in mid-answer before byte " + std::to_string(p.positions[0]);
        p.evidence = format("%.1f", s.msPerAnswer) + " empty reads per answer before byte " +
                     std::to_string(p.positions[0]) + " and none elsewhere; " + answersText(in, f);
        p.rule = "a single stall within three neighbouring positions of at least one empty read per answer, "
                 "matching no adapter's chunks, " +
                 rule;
        p.fix = controlUnitFix;
        const double removed =
            in.answerMedianMs > 0 ? std::min(f.excessMs, s.msPerAnswer / leastShareCounted) : s.msPerAnswer;
        p.expectedPerSec = expectedRate(in, f, std::min(removed, s.msPerAnswer * 1.5), atOnceResidualMs);
        causes.push_back(p);
    }
    return causes;
}

nlohmann::ordered_json diagnosisJson(const std::vector<Diagnosis>& causes)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Diagnosis& d : causes)
        list.push_back({{"cause", d.cause},
                        {"evidence", d.evidence},
                        {"fix", d.fix},
                        {"expectedPerSec", d.expectedPerSec},
                        {"title", d.title},
                        {"rule", d.rule},
                        {"periodBytes", d.periodBytes},
                        {"periodMs", d.periodMs},
                        {"positions", d.positions},
                        {"locksToPerSec", d.locksToPerSec}});
    return list;
}

std::vector<std::string> diagnosisLines(const std::vector<Diagnosis>& causes)
{
    std::vector<std::string> lines;
    for (const Diagnosis& d : causes)
    {
        lines.push_back("Why the link is slow: " + d.title + " (" + d.cause + ")");
        lines.push_back("\tevidence: " + d.evidence);
        lines.push_back("\trule: " + d.rule);
        lines.push_back("\tfix: " + d.fix);
        lines.push_back("\texpected: " + perSec(d.expectedPerSec) + " once fixed (now " +
                        perSec(d.locksToPerSec) + ")");
    }
    return lines;
}
