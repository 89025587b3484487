/*
 * Writes a ScheduleSummary out as JSON, CSV fields, section lines or plain text, for a whole run
 * or one interval. Times whose histogram is empty are not shown as 0, which would read as a
 * measured time: JSON gets null, CSV gets empty fields, and the text forms leave the lines out.
 * JSON keeps the numbers as they are, while the other forms round times to three decimals.
 */
#include "app/schedule/ScheduleReport.h"

#include "app/schedule/ScheduleRate.h"

#include <cstdio>

namespace
{
using json = nlohmann::ordered_json;

std::string fixed3(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

json latencyOf(const ScheduleSummary& s)
{
    if (s.latencyCount == 0)
        return json(nullptr);
    // The library takes a list of pairs that each begin with a string as an object, and the
    // ordered type keeps the keys in this order.
    return {{"median", s.latencyMedianMs}, {"p99", s.latencyP99Ms}, {"max", s.latencyMaxMs}};
}

json stalenessOf(const ScheduleSummary& s)
{
    if (s.stalenessCount == 0)
        return json(nullptr);
    return {{"p99", s.stalenessP99Ms}, {"max", s.stalenessMaxMs}};
}

} // namespace

// The number of requests is not a key of its own; it is slots less missed, as ScheduleFigures sums
// them.
json scheduleJson(const ScheduleSummary& run)
{
    return {{"hz", run.hz},
            {"slots", run.slots},
            {"missed", run.missed},
            {"latencyMs", latencyOf(run)},
            {"stalenessMs", stalenessOf(run)}};
}

// The rate is the same for the whole run, so only scheduleJson gives it.
json scheduleIntervalJson(const ScheduleSummary& interval)
{
    return {{"slots", interval.slots},
            {"missed", interval.missed},
            {"latencyMs", latencyOf(interval)},
            {"stalenessMs", stalenessOf(interval)}};
}

// The names must stay in the order and number of the values in scheduleCsvFields, since nothing
// else ties the two together.
std::string scheduleCsvHeader()
{
    return "slots,missed,latency_median_ms,latency_p99_ms,latency_max_ms,staleness_p99_ms,staleness_max_ms";
}

std::string scheduleCsvFields(const ScheduleSummary& i)
{
    // An empty field keeps its comma, so the columns stay in place: 5 slots, 1 missed, no latency
    // and a staleness of 250 ms give \"5,1,,,,250.000,250.000\".
    const auto time = [](bool any, double ms) { return any ? fixed3(ms) : std::string(); };
    const bool latency = i.latencyCount != 0;
    const bool staleness = i.stalenessCount != 0;
    return std::to_string(i.slots) + "," + std::to_string(i.missed) + "," + time(latency, i.latencyMedianMs) +
           "," + time(latency, i.latencyP99Ms) + "," + time(latency, i.latencyMaxMs) + "," +
           time(staleness, i.stalenessP99Ms) + "," + time(staleness, i.stalenessMaxMs);
}

// The lines come without line ends, which are left to the caller; scheduleResultText ends its own.
std::vector<std::string> scheduleSectionLines(const ScheduleSummary& run)
{
    namespace section = scheduleSection;
    const auto field = [](const char* name, const std::string& value)
    { return std::string("\t") + name + ": " + value; };
    std::vector<std::string> lines = {section::title, field(section::hz, rateText(run.hz)),
                                      field(section::slots, std::to_string(run.slots)),
                                      field(section::requests, std::to_string(run.requests)),
                                      field(section::missed, std::to_string(run.missed))};
    if (run.latencyCount != 0)
    {
        lines.push_back(field(section::latencyMedian, fixed3(run.latencyMedianMs) + " ms"));
        lines.push_back(field(section::latencyP99, fixed3(run.latencyP99Ms) + " ms"));
        lines.push_back(field(section::latencyMax, fixed3(run.latencyMaxMs) + " ms"));
    }
    if (run.stalenessCount != 0)
    {
        lines.push_back(field(section::stalenessP99, fixed3(run.stalenessP99Ms) + " ms"));
        lines.push_back(field(section::stalenessMax, fixed3(run.stalenessMaxMs) + " ms"));
    }
    return lines;
}

std::string scheduleResultText(const ScheduleSummary& run)
{
    const auto percent = [](uint64_t part, uint64_t whole)
    {
        char buffer[32];
        // Multiplying by 100.0 first makes this a floating-point division: 3 of 40 gives \"7.5
        // %\". A run with no slots gives \"0.0 %\" instead of dividing by zero.
        std::snprintf(buffer, sizeof buffer, "%.1f %%", whole != 0 ? part * 100.0 / whole : 0.0);
        return std::string(buffer);
    };
    const auto counted = [](uint64_t n, const char* one, const char* more)
    { return std::to_string(n) + (n == 1 ? one : more); };
    std::string text = "schedule: " + rateText(run.hz) + " Hz, " + counted(run.slots, " slot, ", " slots, ") +
                       counted(run.requests, " request, ", " requests, ") + std::to_string(run.missed) +
                       " missed (" + percent(run.missed, run.slots) + ")\n";
    // Of the forms here only this one tells the service times, measured from the request's sending
    // and not from its slot. They have their own count because a run can have latencies without a
    // single whole answer, when finish settles the pending slots.
    if (run.serviceCount != 0)
        text += "answer time (request to answer): median " + fixed3(run.serviceMedianMs) + " ms, p99 " +
                fixed3(run.serviceP99Ms) + " ms, max " + fixed3(run.serviceMaxMs) + " ms\n";
    if (run.latencyCount != 0)
        text += "latency from the schedule (due to answer, missed slots included): median " +
                fixed3(run.latencyMedianMs) + " ms, p99 " + fixed3(run.latencyP99Ms) + " ms, max " +
                fixed3(run.latencyMaxMs) + " ms\n";
    if (run.stalenessCount != 0)
        text += "staleness (age of the newest answer at each slot): p99 " + fixed3(run.stalenessP99Ms) +
                " ms, max " + fixed3(run.stalenessMaxMs) + " ms\n";
    return text;
}
