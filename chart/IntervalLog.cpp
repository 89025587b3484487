/*
 * Turns one interval of a run into a log line and back. The writer joins the fields with ", " and
 * leaves out parts that have nothing to tell; the reader cuts the line at the same separator,
 * splits each part into name, value and unit, and stores it by name. Both directions use the same
 * words, so a name or unit changed in the writer must change in the reader too. The parts of a
 * scheduled run are handed to the schedule functions in both directions.
 */
#include "chart/IntervalLog.h"

#include <algorithm>
#include <charconv>

const char* const intervalLinePrefix = "interval ";

namespace
{
// Writes a point as the decimal mark whatever the locale, which the reader's from_chars needs. A
// value too long for the buffer becomes "0".
std::string fixed(double value, int decimals)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

// Accepts the text only if the whole of it is an unsigned number: "12x" fails because parsing
// stops before the end. The target may already be overwritten when this returns false.
template <typename T> bool parseNumber(const std::string& text, T& value)
{
    if (text.empty())
        return false;
    const char* last = text.data() + text.size();
    std::from_chars_result r;
    // The fixed format refuses exponents, so "1e3" stops at the "e" and fails.
    if constexpr (std::is_floating_point<T>::value)
        r = std::from_chars(text.data(), last, value, std::chars_format::fixed);
    else
        r = std::from_chars(text.data(), last, value, 10);
    return r.ec == std::errc() && r.ptr == last && !(text[0] == '-' || text[0] == '+');
}

// One ", "-separated part "name value" or "name value unit": the name is every word before the first
// that starts with a digit.
bool splitPart(const std::string& part, std::string& name, std::string& value, std::string& unit)
{
    std::string::size_type at = 0;
    // Only the first character of each word is tested, so the digits in "p99" don't end the name:
    // "p99 36.001 ms" gives "p99", "36.001" and "ms".
    while (at < part.size() && !(part[at] >= '0' && part[at] <= '9'))
    {
        at = part.find(' ', at);
        if (at == std::string::npos)
            return false;
        ++at;
    }
    // A part that starts with its value has no name, and one that ends in a space has no value.
    if (at == 0 || at >= part.size())
        return false;
    name = part.substr(0, at - 1);
    const std::string::size_type space = part.find(' ', at);
    value = part.substr(at, space == std::string::npos ? std::string::npos : space - at);
    unit = space == std::string::npos ? std::string() : part.substr(space + 1);
    return true;
}

// Stores one part in the field its name stands for. A known name with the wrong unit or a bad
// number fails the whole line, while an unknown name passes.
bool takePart(const std::string& name, const std::string& value, const std::string& unit, IntervalLine& i)
{
    const std::pair<const char*, uint64_t*> counts[] = {{"sent", &i.sent},
                                                        {"received", &i.received},
                                                        {"dropped", &i.dropped},
                                                        {"empty reads", &i.emptyReads},
                                                        {"line errors", &i.lineErrors},
                                                        {"out of step", &i.outOfStep},
                                                        {"late answers", &i.lateAnswers},
                                                        {"quiet empty reads", &i.quietEmptyReads}};
    for (const auto& [key, into] : counts)
        if (name == key)
        {
            // The count's presence is what tells a counted zero from a driver without counters.
            i.lineErrorsCounted = i.lineErrorsCounted || into == &i.lineErrors;
            return unit.empty() && parseNumber(value, *into);
        }
    if (name == "set aside")
        return unit == "bytes" && parseNumber(value, i.discardedBytes);
    const std::pair<const char*, double*> times[] = {
        {"min", &i.minMs}, {"median", &i.medianMs}, {"p99", &i.p99Ms}, {"max", &i.maxMs}};
    for (const auto& [key, into] : times)
        if (name == key)
            return unit == "ms" && parseNumber(value, *into);
    if (name == "t")
        return unit == "s" && parseNumber(value, i.endSec);
    if (name == "outage" || name == "outage start")
    {
        i.outage = true;
        return unit == "s" && parseNumber(value, name == "outage" ? i.outageSec : i.outageStartSec);
    }
    return true; // a counter this reader does not know
}
} // namespace

std::string intervalLineText(const IntervalLine& i)
{
    std::string text = intervalLinePrefix + std::to_string(i.number) + ": t " + fixed(i.endSec, 3) +
                       " s, sent " + std::to_string(i.sent) + ", received " + std::to_string(i.received) +
                       ", dropped " + std::to_string(i.dropped);
    // Without an answer there are no times to give; the reader then leaves all four at 0.
    if (i.received != 0)
        text += ", min " + fixed(i.minMs, 3) + " ms, median " + fixed(i.medianMs, 3) + " ms, p99 " +
                fixed(i.p99Ms, 3) + " ms, max " + fixed(i.maxMs, 3) + " ms";
    text += ", empty reads " + std::to_string(i.emptyReads);
    text +=
        i.lineErrorsCounted ? ", line errors " + std::to_string(i.lineErrors) : ", line errors not counted";
    // What only a line that did not stay in step has: left out where 0, so a clean interval's line stays
    // short.
    if (i.outOfStep != 0)
        text += ", out of step " + std::to_string(i.outOfStep);
    if (i.discardedBytes != 0)
        text += ", set aside " + std::to_string(i.discardedBytes) + " bytes";
    if (i.lateAnswers != 0)
        text += ", late answers " + std::to_string(i.lateAnswers);
    if (i.quietEmptyReads != 0)
        text += ", quiet empty reads " + std::to_string(i.quietEmptyReads);
    if (i.outage)
        text += ", outage " + fixed(i.outageSec, 3) + " s, outage start " + fixed(i.outageStartSec, 3) + " s";
    if (i.scheduled)
        text += scheduleIntervalParts(i.schedule);
    return text;
}

bool parseIntervalLine(const std::string& text, IntervalLine& interval)
{
    const std::string prefix = intervalLinePrefix;
    // In "interval 3: t 3.001 s" the prefix takes 9 characters and the colon is at 10, so the
    // number is the one character between.
    const std::string::size_type colon = text.find(": ");
    IntervalLine read;
    if (text.rfind(prefix, 0) != 0 || colon == std::string::npos ||
        !parseNumber(text.substr(prefix.size(), colon - prefix.size()), read.number))
        return false;
    bool timed = false;
    // After the last part the position lies past the end, which stops the loop. A line ending in
    // ": " or ", " yields an empty part instead and is refused.
    for (std::string::size_type at = colon + 2; at <= text.size();)
    {
        std::string::size_type end = text.find(", ", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(at, end - at);
        std::string name, value, unit;
        // Must be tested first: this part has no digit, so splitPart would refuse it.
        if (part == "line errors not counted")
            read.lineErrorsCounted = false;
        else if (!splitPart(part, name, value, unit) || !takePart(name, value, unit, read))
            return false;
        timed = timed || name == "t";
        read.scheduled = read.scheduled || name == "slots";
        at = end + 2;
    }
    // A line must have its time, and its counts must add up, as 28 received and 1 dropped do for
    // 29 sent.
    if (!timed || read.received + read.dropped != read.sent)
        return false;
    // The loop passed over the schedule's parts as unknown names, so they are read here from the
    // full text.
    if (read.scheduled && !parseScheduleIntervalParts(text, read.schedule))
        return false;
    // Copied only once everything has parsed, so a refused line leaves the caller's interval
    // untouched.
    interval = read;
    return true;
}
