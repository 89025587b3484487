#pragma once

#include "app/export/OutputWrite.h"
#include "serial/LineErrors.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class LatencyHistogram;
struct PortInfo;

// The run's figures for Prometheus, in its text exposition format, as the node exporter's textfile
// collector reads them. The series (every one with the labels port, and where known adapter and label):
//   serialtest_up                                gauge: 1 while the port is there, 0 while it is gone
//   serialtest_requests_total                    counter: requests sent
//   serialtest_answers_total                     counter: answers received
//   serialtest_dropped_answers_total             counter: answers dropped
//   serialtest_out_of_step_requests_total        counter: requests sent out of step
//   serialtest_line_errors_total{kind}           counter per kind (frame, overrun, parity, break,
//                                                buffer_overrun); only where the driver counts them
//   serialtest_outages_total                     counter: times the port went away
//   serialtest_outage_seconds_total              counter: seconds the port was gone in all
//   serialtest_interval_answers_per_second       gauge: the last interval's rate
//   serialtest_interval_wire_limit_ratio         gauge: that rate's share of the wire limit, only where
//                                                the share applies
//   serialtest_answer_time_seconds               histogram of the run's answer times (_bucket{le},
//                                                _sum, _count), buckets answerTimeBucketsSec
// and for a run on a schedule (--rate) only:
//   serialtest_schedule_slots_total              counter: slots of the schedule that came
//   serialtest_schedule_missed_slots_total       counter: of those, slots that passed with no request
//   serialtest_schedule_latency_seconds          histogram of the latency from the slots, missed slots
//                                                included, buckets scheduleLatencyBucketsSec
//   serialtest_interval_staleness_max_seconds    gauge: the last interval's oldest newest answer at a slot
// While the port is gone the interval gauges are left out rather than left stale. Names are only ever
// added.
struct MetricsFigures
{
    std::string port;
    std::string adapter; // empty: not known (the label is left out)
    std::string label;   // the unit's --label; empty for none
    bool up = true;
    uint64_t requests = 0;
    uint64_t answers = 0;
    uint64_t dropped = 0;
    uint64_t outOfStep = 0;
    bool lineErrorsCounted = false;
    LineErrorCounts lineErrors;
    uint64_t outages = 0;
    double outageSec = 0;
    // The last interval's figures, where an interval has ended.
    bool interval = false;
    double intervalAnswersPerSec = 0;
    bool intervalShareApplies = false;
    double intervalShare = 0;
    // The run's answer times so far; null for none timed.
    const LatencyHistogram* answerTimes = nullptr;
    // A run on a schedule: its slots and missed slots so far, the latency from the slots so far (null:
    // none yet), and the last interval's staleness max where it had one (an interval figure).
    bool scheduled = false;
    uint64_t slots = 0;
    uint64_t missedSlots = 0;
    const LatencyHistogram* latency = nullptr;
    bool intervalStaleness = false;
    double intervalStalenessMaxSec = 0;
};

// The upper bounds of the answer time histogram's buckets, in seconds (+Inf follows).
extern const std::vector<double> answerTimeBucketsSec;
// The same for the latency from the slots, which a stalled line takes to seconds: up to a minute.
extern const std::vector<double> scheduleLatencyBucketsSec;

// The adapter as the adapter label names it: "VID:PID product" of a USB adapter (what of it is known),
// else the driver; empty when nothing is known.
std::string adapterLabel(const PortInfo& adapter);

// The exposition text, "\n" line ends, every family with its HELP and TYPE. Label values in any bytes
// are written as valid UTF-8 (U+FFFD for a byte that is not) and escaped.
std::string metricsText(const MetricsFigures& figures);

// The metrics file, rewritten whole at each update: a temporary file beside it, renamed over it (what
// the textfile collector needs, never reading half a file; platform/AtomicFile.h).
class MetricsFile
{
public:
    explicit MetricsFile(std::string path) : path(std::move(path)) {}

    // Writes the figures; a failure is said once (OutputWrite), and later updates are still tried, so a
    // disk that had filled up gets the figures again once it has room.
    OutputWrite update(const MetricsFigures& figures);

    bool lost() const { return failed; }
    const std::string& reason() const { return why; }

private:
    std::string path;
    bool failed = false;
    std::string why;
};
