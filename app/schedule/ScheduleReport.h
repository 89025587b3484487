#pragma once

#include "app/schedule/ScheduleFigures.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The outputs' views of a scheduled run's figures (ScheduleSummary): the JSON result, each interval's
// fields (log line, stream, CSV), the log's SCHEDULE section and the console's result lines. Each text
// that a reader parses back is defined here once.

// The JSON result's "schedule": {"hz", "slots", "missed", "latencyMs": {"median", "p99", "max"},
// "stalenessMs": {"p99", "max"}}; a group is null where it has no values (every key always there).
nlohmann::ordered_json scheduleJson(const ScheduleSummary& run);

// An interval's fields in its JSON object (result's "intervals", the stream's lines), to be merged into
// it: "slots", "missed", "latencyMs" {"median", "p99", "max"}, "stalenessMs" {"p99", "max"}.
nlohmann::ordered_json scheduleIntervalJson(const ScheduleSummary& interval);

// The parts an interval log line gains, in its ", name value" form (chart/IntervalLog.h), which readers
// that do not know them pass over:
//   ", slots 20, missed 3, latency median 34.090 ms, latency p99 1204.332 ms, latency max 1250.002 ms,
//   staleness p99 1180.101 ms, staleness max 1215.870 ms"
// the latency and staleness parts only where they have values.
std::string scheduleIntervalParts(const ScheduleSummary& interval);

// Reads those parts back from a whole interval line: slots, missed, requests (their difference) and the
// times; the counts of values are not on the line and stay 0, as do the times of a group left out. False
// when the line has no "slots" part, a part of ours is malformed or more slots were missed than came.
bool parseScheduleIntervalParts(const std::string& line, ScheduleSummary& interval);

// The CSV columns of an interval, named as the JSON's keys, and one interval's values (empty where a
// group has no values).
std::string scheduleCsvHeader();
std::string scheduleCsvFields(const ScheduleSummary& interval);

// The log's SCHEDULE section, one message per element: the title, then "\t" name ": " value per field.
namespace scheduleSection
{
inline constexpr const char* title = "SCHEDULE";
inline constexpr const char* hz = "hz";                                  // requests per second, rateText
inline constexpr const char* slots = "slots";                            // "%llu"
inline constexpr const char* requests = "requests";                      // "%llu"
inline constexpr const char* missed = "missed";                          // "%llu"
inline constexpr const char* latencyMedian = "latency median";           // "%.3f ms"
inline constexpr const char* latencyP99 = "latency 99th percentile";     // "%.3f ms"
inline constexpr const char* latencyMax = "latency max";                 // "%.3f ms"
inline constexpr const char* stalenessP99 = "staleness 99th percentile"; // "%.3f ms"
inline constexpr const char* stalenessMax = "staleness max";             // "%.3f ms"
} // namespace scheduleSection
std::vector<std::string> scheduleSectionLines(const ScheduleSummary& run);

// The console's result lines, each ending in "\n", saying in plain words which time is which:
//   schedule: 20 Hz, 200 slots, 160 requests, 40 missed (20.0 %)
//   answer time (request to answer): median 33.861 ms, p99 34.210 ms, max 35.002 ms
//   latency from the schedule (due to answer, missed slots included): median 34.003 ms, p99 1912.330 ms,
//   max 2003.410 ms (on one line)
//   staleness (age of the newest answer at each slot): p99 1887.101 ms, max 1950.230 ms
// A line whose figures have no values is left out.
std::string scheduleResultText(const ScheduleSummary& run);
