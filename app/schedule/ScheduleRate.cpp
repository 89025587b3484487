/*
 * Reads and prints the rate of the --rate option and checks it against what the line can carry.
 * The messages print rates through rateText, in a form parseRate reads. lineCapacity compares the
 * time of one exchange on the wire with the time of one slot, and lineCapacityText puts a failed
 * comparison into words.
 */
#include "app/schedule/ScheduleRate.h"

#include "app/run/WireLimit.h"

#include <charconv>
#include <cmath>
#include <cstdio>

bool parseRate(const std::string& text, double& hz)
{
    // At most 32 characters: enough for any value in the range with its decimals.
    if (text.empty() || text.size() > 32)
        return false;
    bool point = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // The point needs a digit on both sides and may come once, so \".5\", \"5.\" and \"1.2.3\"
        // are refused.
        if (c == '.' && !point && i != 0 && i + 1 != text.size())
            point = true;
        else if (c < '0' || c > '9')
            return false;
    }
    double value = 0;
    const std::from_chars_result r =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The comparisons are negated so that a value that compares false with everything is refused
    // too. hz is written only after all checks, so a refused text leaves the caller's value alone.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !(value >= minRateHz) ||
        !(value <= maxRateHz))
        return false;
    hz = value;
    return true;
}

std::string rateUsageError(const std::string& given)
{
    return "option --rate takes requests per second from " + rateText(minRateHz) + " to " +
           rateText(maxRateHz) + ", whole or with decimals (20, 12.5), not \"" + given + "\"";
}

std::string rateOptionHelp()
{
    return "send the requests on a fixed schedule of HZ slots per second (20, 12.5; " + rateText(minRateHz) +
           " to " + rateText(maxRateHz) +
           "): a request whose slot came while the last answer was arriving goes out at once after it, "
           "slots with no request are counted as missed, and answers are also timed from their slot";
}

std::string rateText(double hz)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", hz);
    std::string text = buffer;
    // Three decimals are printed, so the zeros stop at the point at the latest: \"20.000\" becomes
    // \"20.\" and then \"20\", keeping the zero of the 20.
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

LineCapacity lineCapacity(double hz, int baudRate, std::size_t requestBytes, uint32_t answerBytes)
{
    LineCapacity c;
    c.slotMs = hz > 0 ? 1000.0 / hz : 0;
    c.maxHz = wireLimitPerSec(baudRate, requestBytes, answerBytes);
    c.wireMs = c.maxHz > 0 ? 1000.0 / c.maxHz : 0;
    // A maxHz of 0 means no limit is known, which counts as carrying the rate. An exchange that
    // fills its slot exactly still fits.
    c.carries = c.maxHz == 0 || c.wireMs <= c.slotMs;
    return c;
}

// At 9600 baud an exchange of 17 bytes allows 56.47 requests per second, so the text offers 56.4;
// a rounded 56.5 would again be too fast.
std::string lineCapacityText(double hz, int baudRate, std::size_t requestBytes, uint32_t answerBytes)
{
    const LineCapacity c = lineCapacity(hz, baudRate, requestBytes, answerBytes);
    if (c.carries)
        return std::string();
    const auto bytes = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); };
    // The highest rate said as a value --rate takes that the line carries: cut, not rounded, to 0.1.
    const double carried = std::floor(c.maxHz * 10) / 10;
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  "take %.3f ms on the wire at %d baud, longer than a slot of %.3f ms", c.wireMs, baudRate,
                  c.slotMs);
    char most[96];
    std::snprintf(most, sizeof most, "; the line carries at most %.3f requests per second", c.maxHz);
    // A limit below 0.1 is cut to 0, which parseRate refuses, so the suggested rate is then left
    // out.
    return "--rate " + rateText(hz) + " is more than the line can carry: a request of " +
           bytes(requestBytes) + " and an answer of " + bytes(answerBytes) + " " + figures + most +
           (carried >= minRateHz ? " (--rate " + rateText(carried) + ")" : std::string()) +
           ". The run goes on and counts the missed slots.";
}
