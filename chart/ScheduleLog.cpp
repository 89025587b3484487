#include "chart/ScheduleLog.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

namespace
{
std::string fixed3(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// The interval line's parts of ours: name, and where the value goes (a count, or a time in ms of the
// latency or the staleness, written only where that group has values).
struct Part
{
    const char* name;
    double ScheduleSummary::*ms;
    uint64_t ScheduleSummary::*count;
    uint64_t ScheduleSummary::*group;
};

const Part parts[] = {
    {"slots", nullptr, &ScheduleSummary::slots, nullptr},
    {"missed", nullptr, &ScheduleSummary::missed, nullptr},
    {"latency median", &ScheduleSummary::latencyMedianMs, nullptr, &ScheduleSummary::latencyCount},
    {"latency p99", &ScheduleSummary::latencyP99Ms, nullptr, &ScheduleSummary::latencyCount},
    {"latency max", &ScheduleSummary::latencyMaxMs, nullptr, &ScheduleSummary::latencyCount},
    {"staleness p99", &ScheduleSummary::stalenessP99Ms, nullptr, &ScheduleSummary::stalenessCount},
    {"staleness max", &ScheduleSummary::stalenessMaxMs, nullptr, &ScheduleSummary::stalenessCount},
};

template <typename T> bool parseNumber(const std::string& text, T& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    const char* last = text.data() + text.size();
    std::from_chars_result r;
    if constexpr (std::is_floating_point<T>::value)
        r = std::from_chars(text.data(), last, value, std::chars_format::fixed);
    else
        r = std::from_chars(text.data(), last, value, 10);
    return r.ec == std::errc() && r.ptr == last;
}

// One part "name value[ ms]" of ours into read; false when it is ours and malformed.
bool takePart(const Part& part, const std::string& value, ScheduleSummary& read)
{
    if (part.ms == nullptr)
        return parseNumber(value, read.*part.count);
    // A name of ours is followed by its number and "ms": "latency p99 x" is no other's.
    if (value.size() < 4 || value.compare(value.size() - 3, 3, " ms") != 0 ||
        !parseNumber(value.substr(0, value.size() - 3), read.*part.ms))
        return false;
    read.*part.group = 1;
    return true;
}
} // namespace

std::string scheduleIntervalParts(const ScheduleSummary& i)
{
    std::string text;
    for (const Part& part : parts)
    {
        if (part.group != nullptr && i.*part.group == 0)
            continue;
        text += std::string(", ") + part.name + " " +
                (part.ms != nullptr ? fixed3(i.*part.ms) + " ms" : std::to_string(i.*part.count));
    }
    return text;
}

bool parseScheduleIntervalParts(const std::string& line, ScheduleSummary& interval)
{
    ScheduleSummary read;
    bool slots = false;
    for (std::string::size_type at = line.find(", "); at != std::string::npos;)
    {
        at += 2;
        const std::string::size_type end = line.find(", ", at);
        const std::string text = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
        for (const Part& part : parts)
        {
            const std::string name = std::string(part.name) + " ";
            if (text.compare(0, name.size(), name) != 0)
                continue;
            if (!takePart(part, text.substr(name.size()), read))
                return false;
            slots = slots || part.count == &ScheduleSummary::slots;
        }
    }
    if (!slots || read.missed > read.slots)
        return false;
    read.requests = read.slots - read.missed;
    interval = read;
    return true;
}
