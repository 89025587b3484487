#pragma once

#include "app/schedule/ScheduleFigures.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The outputs' views of a scheduled run's figures (ScheduleSummary): the JSON result, each interval's
// fields (stream, CSV), the log's SCHEDULE section and the console's result lines. Each text
// that a reader parses back is defined here once.

// The JSON result's "schedule": {"hz", "slots", "missed", "latencyMs": {"median", "p99", "max"},
// "stalenessMs": {"p99", "max"}}; a group is null where it has no values (every key always there).
nlohmann::ordered_json scheduleJson(const ScheduleSummary& run);

// An interval's fields in its JSON object (result's "intervals", the stream's lines), to be merged into
// it: "slots", "missed", "latencyMs" {"median", "p99", "max"}, "stalenessMs" {"p99", "max"}.
nlohmann::ordered_json scheduleIntervalJson(const ScheduleSummary& interval);

// The interval log line's parts (scheduleIntervalParts, parseScheduleIntervalParts) are the chart's
// (chart/ScheduleLog.h), which reads them back.

// The CSV columns of an interval, named as the JSON's keys with their units as the CSV's other columns
// have them (latency_p99_ms), and one interval's values (empty where a group has no values).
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
