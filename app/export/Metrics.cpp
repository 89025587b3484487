/*
 * Renders a snapshot of a run's figures as Prometheus text and replaces the metrics file with it.
 * metricsText() builds an Exposition, whose constructor fixes the labels its samples share,
 * appends the families one after another and returns the gathered text; nothing carries over to
 * the next call. Within a family the HELP and TYPE lines must come before the samples, so family()
 * is called ahead of sample(). MetricsFile::update() hands the text to writeOutputFile() and
 * remembers whether a write has ever failed.
 */
#include "app/export/Metrics.h"

#include "chart/LatencyHistogram.h"
#include "platform/AtomicFile.h"
#include "serial/PortInfo.h"
#include "util/Utf8.h"

#include <cstdio>
#include <utility>

// Must stay in ascending order, as histogram() walks the buckets only once. Each bound also
// becomes an le label, so changing one ends one series and starts another.
const std::vector<double> answerTimeBucketsSec = {0.001, 0.002, 0.005, 0.01, 0.02, 0.03, 0.04, 0.05,
                                                  0.075, 0.1,   0.2,   0.5,  1,    2,    5};
const std::vector<double> scheduleLatencyBucketsSec = {
    0.001, 0.002, 0.005, 0.01, 0.02, 0.03, 0.04, 0.05, 0.075, 0.1, 0.2, 0.5, 1, 2, 5, 10, 30, 60};

namespace
{
// Goes by decoded characters, not bytes; nextUtf8Char moves i on, so the loop has no step of its
// own. A bare quote or line feed would break the quoted value, and a bare backslash would be read
// as an escape: a"b becomes a\"b.
std::string labelValue(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size();)
    {
        const uint32_t c = nextUtf8Char(bytes, i);
        if (c == '\\')
            text += "\\\\";
        else if (c == '"')
            text += "\\\"";
        else if (c == '\n')
            text += "\\n";
        else
            appendUtf8(text, c);
    }
    return text;
}

// Six decimals keep seconds to the microsecond: 0.0123456 gives "0.012346".
std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// %g drops trailing zeros, so the le labels stay short: 0.075 gives "0.075" and 5 gives "5".
std::string bound(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Gathers the output in text, which the caller reads once the last family has been added.
class Exposition
{
public:
    explicit Exposition(const MetricsFigures& f)
    {
        // The port label is written even when empty, so the optional labels after it can always
        // start with a comma.
        labels = "port=\"" + labelValue(f.port) + "\"";
        if (!f.adapter.empty())
            labels += ",adapter=\"" + labelValue(f.adapter) + "\"";
        if (!f.label.empty())
            labels += ",label=\"" + labelValue(f.label) + "\"";
    }

    // Called once per name, also where several samples follow, as with the kinds of line error.
    void family(const char* name, const char* type, const char* help)
    {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // One sample; extra: further labels ("kind=\"frame\"").
    void sample(const std::string& name, const std::string& value, const std::string& extra = "")
    {
        // For a port COM3 with no other labels, a value of 1 gives: serialtest_up{port="COM3"} 1
        text += name + "{" + labels + (extra.empty() ? "" : "," + extra) + "} " + value + "\n";
    }
    // Takes whole numbers only, printed exactly; a total with a fraction goes through family(),
    // sample() and number() instead.
    void counter(const char* name, const char* help, uint64_t value)
    {
        family(name, "counter", help);
        sample(name, std::to_string(value));
    }

    // Cumulative, a bucket counted under a bound only when all of its values are: an answer is never
    // counted faster than it was. values: null for none.
    void histogram(const std::string& name, const char* help, const LatencyHistogram* values,
                   const std::vector<double>& boundsSec)
    {
        family(name.c_str(), "histogram", help);
        std::vector<LatencyHistogram::Bucket> buckets;
        if (values != nullptr)
            buckets = values->buckets();
        // next and below carry on from bound to bound, which makes the counts cumulative in one
        // pass. A bucket with highUs 900 is counted from le 0.001 on, one with highUs 1023 only
        // from le 0.002 on.
        std::size_t next = 0;
        uint64_t below = 0;
        for (const double le : boundsSec)
        {
            const double leUs = le * 1e6;
            while (next < buckets.size() && static_cast<double>(buckets[next].highUs) <= leUs)
                below += buckets[next++].count;
            sample(name + "_bucket", std::to_string(below), "le=\"" + bound(le) + "\"");
        }
        // +Inf takes the full count, not below, so values beyond the last bound are included and
        // it equals _count. The sum is rebuilt from the mean: 4 values with a mean of 2500 us give
        // 0.010000 s. A null histogram has count 0, so meanUs() is not called on it.
        const uint64_t count = values != nullptr ? values->count() : 0;
        const double sumSec = count != 0 ? values->meanUs() * static_cast<double>(count) / 1e6 : 0.0;
        sample(name + "_bucket", std::to_string(count), "le=\"+Inf\"");
        sample(name + "_sum", number(sumSec));
        sample(name + "_count", std::to_string(count));
    }

    std::string text;

private:
    std::string labels;
};

// The series of a run on a schedule; the staleness, an interval figure, as the other interval gauges.
void appendSchedule(Exposition& out, const MetricsFigures& f)
{
    out.counter("serialtest_schedule_slots_total", "Slots of the request schedule that came (--rate).",
                f.slots);
    out.counter("serialtest_schedule_missed_slots_total",
                "Slots of the schedule that passed with no request (the line was still busy).",
                f.missedSlots);
    // Written even when the latency is null, then with every bucket, the sum and the count at 0.
    out.histogram("serialtest_schedule_latency_seconds",
                  "Time from each slot to the end of the whole answer that served it, missed slots included.",
                  f.latency, scheduleLatencyBucketsSec);
    // Needs the port up, an ended interval and a staleness measured in it. Otherwise the gauge is
    // left out, since a 0 would read as a perfectly fresh answer.
    if (f.up && f.interval && f.intervalStaleness)
    {
        out.family("serialtest_interval_staleness_max_seconds", "gauge",
                   "The largest age of the newest whole answer at a slot of the last interval.");
        out.sample("serialtest_interval_staleness_max_seconds", number(f.intervalStalenessMaxSec));
    }
}
} // namespace

std::string adapterLabel(const PortInfo& adapter)
{
    // USB ids win over the driver name. With ids 1a2b and 3c4d and product "Cable" the label is
    // "1a2b:3c4d Cable"; without a product no trailing space is left.
    if (adapter.isUsb())
        return adapter.vendorId + ":" + adapter.productId +
               (adapter.product.empty() ? "" : " " + adapter.product);
    return adapter.driver;
}

std::string metricsText(const MetricsFigures& f)
{
    Exposition out(f);
    out.family("serialtest_up", "gauge", "Whether the port is there (0 while it is gone).");
    out.sample("serialtest_up", f.up ? "1" : "0");
    out.counter("serialtest_requests_total", "Requests sent.", f.requests);
    out.counter("serialtest_answers_total", "Answers received whole.", f.answers);
    out.counter("serialtest_dropped_answers_total", "Answers dropped (not received whole in their budget).",
                f.dropped);
    out.counter("serialtest_out_of_step_requests_total",
                "Requests sent while bytes of an earlier answer were waiting or still coming.", f.outOfStep);
    // Left out whole where the driver keeps no counts, because zeros would claim a line without
    // errors.
    if (f.lineErrorsCounted)
    {
        out.family("serialtest_line_errors_total", "counter", "Receive errors the driver counted, by kind.");
        const LineErrorCounts& e = f.lineErrors;
        const std::pair<const char*, uint32_t> kinds[] = {{"frame", e.frame},
                                                          {"overrun", e.overrun},
                                                          {"parity", e.parity},
                                                          {"break", e.brk},
                                                          {"buffer_overrun", e.bufferOverrun}};
        for (const auto& kind : kinds)
            out.sample("serialtest_line_errors_total", std::to_string(kind.second),
                       std::string("kind=\"") + kind.first + "\"");
    }
    out.counter("serialtest_outages_total", "Times the port went away.", f.outages);
    // Not through counter(), which would cut off the fraction of a second.
    out.family("serialtest_outage_seconds_total", "counter", "Seconds the port was gone in all.");
    out.sample("serialtest_outage_seconds_total", number(f.outageSec));
    // While the port is gone the last interval's figures say nothing of now: left out, not left stale.
    if (f.up && f.interval)
    {
        out.family("serialtest_interval_answers_per_second", "gauge",
                   "Answers received per second in the last interval.");
        out.sample("serialtest_interval_answers_per_second", number(f.intervalAnswersPerSec));
        // The rate can stand without the share, which has its own condition within this block.
        if (f.intervalShareApplies)
        {
            out.family("serialtest_interval_wire_limit_ratio", "gauge",
                       "The last interval's rate as a share of the most the line allows.");
            out.sample("serialtest_interval_wire_limit_ratio", number(f.intervalShare));
        }
    }
    out.histogram("serialtest_answer_time_seconds",
                  "Time from a request to its answer's last byte, of the answers received.", f.answerTimes,
                  answerTimeBucketsSec);
    // A run without a schedule gets none of these series, not even at zero.
    if (f.scheduled)
        appendSchedule(out, f);
    return out.text;
}

OutputWrite MetricsFile::update(const MetricsFigures& figures)
{
    std::string reason;
    // failed is never reset, so a write that succeeds after a failure still gives AlreadyFailed
    // and lost() stays true, though the file now holds the new figures.
    if (writeOutputFile(path, metricsText(figures), reason))
        return failed ? OutputWrite::AlreadyFailed : OutputWrite::Written;
    // Read before the flag is set, so only the first failure gives JustFailed. The reason is
    // replaced at every failure, so reason() tells of the latest.
    const bool first = !failed;
    failed = true;
    why = reason;
    return first ? OutputWrite::JustFailed : OutputWrite::AlreadyFailed;
}
