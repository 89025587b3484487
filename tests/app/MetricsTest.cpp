// The metrics for Prometheus: the exposition text, accepted by promtool, and scraped from Debian's node
// exporter reading the file through its textfile collector, as a site's Prometheus would.
#include "app/export/Metrics.h"
#include "app/export/RunMetrics.h"
#include "app/run/IntervalRecord.h"
#include "chart/LatencyHistogram.h"
#include "serial/PortInfo.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NodeExporter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
// The build defines SERIALTEST_SOURCE_DIR, so the example files under docs and tests are found
// whatever directory the test program is run from.
const std::string sourceDir = SERIALTEST_SOURCE_DIR;

// The figures agree with each other and with someTimes(): 295 answers and 5 dropped make the 300
// requests, and the histogram also counts 295. Only the address of times is kept, so the caller's
// histogram must outlive the returned figures and every copy of them; a temporary would leave the
// pointer dangling.
MetricsFigures running(const LatencyHistogram& times)
{
    MetricsFigures f;
    f.port = "/dev/ttyUSB0";
    f.adapter = "0403:6001 FT232R USB UART";
    // The value itself is bench "3"\a, with quotes and a backslash, the characters the exposition
    // format needs escaped inside a label value.
    f.label = "bench \"3\"\\a";
    f.up = true;
    f.requests = 300;
    f.answers = 295;
    f.dropped = 5;
    f.outOfStep = 2;
    f.lineErrorsCounted = true;
    // Only two kinds are set; expectCounters() also looks up the overrun kind and wants 0 there,
    // so a kind without errors still has its series.
    f.lineErrors.frame = 4;
    f.lineErrors.bufferOverrun = 1;
    f.outages = 1;
    f.outageSec = 0.617;
    f.interval = true;
    f.intervalAnswersPerSec = 29.5;
    f.intervalShareApplies = true;
    f.intervalShare = 0.9145;
    f.answerTimes = &times;
    return f;
}

// The port gone: counters stay, the interval's figures go.
MetricsFigures down(const LatencyHistogram& times)
{
    // The interval flag and its figures stay set from running(), so when the gauges vanish from
    // the text it is because up is false, not because there was no interval to write.
    MetricsFigures f = running(times);
    f.up = false;
    f.outages = 2;
    f.outageSec = 3.25;
    return f;
}

// Durations are in microseconds, each with a count. They fall on both sides of the bucket bounds
// that expectCounters() looks up, and 10 + 280 + 4 + 1 gives the 295 answers of running().
LatencyHistogram someTimes()
{
    LatencyHistogram times;
    times.add(900, 10);    // 0.9 ms
    times.add(34000, 280); // 34 ms
    times.add(45000, 4);   // 45 ms
    times.add(1500000, 1); // 1.5 s
    return times;
}

// The series every exposition of the figures holds, by value.
void expectCounters(const std::vector<MetricSample>& samples, const MetricsFigures& f)
{
    // sampleValue() gives an optional, so a missing series never equals an expected number, not
    // even 0.0. The lookups may name just some of a sample's labels, as those by kind or le alone
    // do below.
    const std::map<std::string, std::string> labels = {
        {"port", f.port}, {"adapter", f.adapter}, {"label", f.label}};
    EXPECT_EQ(sampleValue(samples, "serialtest_up", labels), f.up ? 1.0 : 0.0);
    // The literals here and below are those of running(), which down() leaves alone, so this
    // helper fits only figures built by these two. What differs between them, up and the outages,
    // is read from f.
    EXPECT_EQ(sampleValue(samples, "serialtest_requests_total", labels), 300.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_answers_total", labels), 295.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_dropped_answers_total", labels), 5.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_out_of_step_requests_total", labels), 2.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_line_errors_total", {{"kind", "frame"}, {"port", f.port}}),
              4.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_line_errors_total", {{"kind", "overrun"}}), 0.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_line_errors_total", {{"kind", "buffer_overrun"}}), 1.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_outages_total", labels), static_cast<double>(f.outages));
    EXPECT_EQ(sampleValue(samples, "serialtest_outage_seconds_total", labels), f.outageSec);
    // The histogram, cumulative in seconds.
    const std::string bucket = "serialtest_answer_time_seconds_bucket";
    // Each bucket counts all answers up to its bound: the 10 of 0.9 ms are in from 0.001 on, 0.04
    // adds the 280 of 34 ms, 0.05 adds the 4 of 45 ms, and only 2 takes in the one of 1.5 s.
    // Bounds with nothing new, 0.03 and 1, repeat the count before them.
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "0.001"}}), 10.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "0.03"}}), 10.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "0.04"}}), 290.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "0.05"}}), 294.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "1"}}), 294.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "2"}}), 295.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "+Inf"}}), 295.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_answer_time_seconds_count", labels), 295.0);
    const std::optional<double> sum = sampleValue(samples, "serialtest_answer_time_seconds_sum", labels);
    // Guards the dereference below. A failed ASSERT returns from this helper only; the calling
    // test goes on.
    ASSERT_TRUE(sum.has_value());
    // The sum is 0.009 + 9.52 + 0.18 + 1.5 = 11.209 s, compared with a tolerance because the terms
    // are rounded in floating point.
    EXPECT_NEAR(*sum, 10 * 0.0009 + 280 * 0.034 + 4 * 0.045 + 1.5, 1e-6);
}

} // namespace

TEST(MetricsTest, TheTextHoldsEverySeriesWithItsLabelsAndValues)
{
    const LatencyHistogram times = someTimes();
    const MetricsFigures f = running(times);
    const std::string text = metricsText(f);
    const std::vector<MetricSample> samples = parseExposition(text);
    expectCounters(samples, f);
    EXPECT_EQ(sampleValue(samples, "serialtest_interval_answers_per_second"), 29.5);
    EXPECT_EQ(sampleValue(samples, "serialtest_interval_wire_limit_ratio"), 0.9145);
    // Looked up in the raw text, since the samples are matched against the unescaped label.
    // Without the C++ escapes the text sought is label="bench \"3\"\\a".
    EXPECT_NE(text.find("label=\"bench \\\"3\\\"\\\\a\""), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE serialtest_answer_time_seconds histogram\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE serialtest_answers_total counter\n"), std::string::npos);
}

// Absence is checked with has_value(), because a gauge written as 0 would read as a port that is
// up but answers nothing.
TEST(MetricsTest, WhileThePortIsGoneThereAreNoIntervalFiguresAndUpIsZero)
{
    const LatencyHistogram times = someTimes();
    const std::vector<MetricSample> samples = parseExposition(metricsText(down(times)));
    expectCounters(samples, down(times));
    EXPECT_FALSE(sampleValue(samples, "serialtest_interval_answers_per_second").has_value());
    EXPECT_FALSE(sampleValue(samples, "serialtest_interval_wire_limit_ratio").has_value());
}

// Fields left unset here show what the text does without them: adapter, label, line errors and
// wire share leave no trace, while up is 1 by default and the histogram is still written, with
// zero counts.
TEST(MetricsTest, LeavesOutWhatIsNotKnownRatherThanWriteZero)
{
    MetricsFigures f;
    // The byte FF cannot occur in UTF-8, and the lookup below expects the three bytes EF BF BD,
    // which encode U+FFFD, in its place.
    f.port = "/dev/pts/\xFF"; // not UTF-8: written with U+FFFD
    f.interval = true;
    f.intervalAnswersPerSec = 1000;
    f.intervalShareApplies = false; // a pseudo-terminal
    const std::string text = metricsText(f);
    const std::vector<MetricSample> samples = parseExposition(text);
    EXPECT_EQ(sampleValue(samples, "serialtest_up", {{"port", "/dev/pts/\xEF\xBF\xBD"}}), 1.0);
    EXPECT_EQ(text.find("adapter="), std::string::npos);
    EXPECT_EQ(text.find("label="), std::string::npos);
    EXPECT_EQ(text.find("serialtest_line_errors_total"), std::string::npos);
    EXPECT_EQ(text.find("serialtest_interval_wire_limit_ratio"), std::string::npos);
    EXPECT_EQ(sampleValue(samples, "serialtest_interval_answers_per_second"), 1000.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_answer_time_seconds_bucket", {{"le", "+Inf"}}), 0.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_answer_time_seconds_count"), 0.0);

    // adapterLabel() prefers the USB ids and product name and then leaves the driver out; without
    // ids it falls back to the driver, and with nothing known it gives an empty string.
    PortInfo usb;
    usb.driver = "ftdi_sio";
    usb.vendorId = "0403";
    usb.productId = "6001";
    usb.product = "FT232R USB UART";
    EXPECT_EQ(adapterLabel(usb), "0403:6001 FT232R USB UART");
    PortInfo uart;
    uart.driver = "serial8250";
    EXPECT_EQ(adapterLabel(uart), "serial8250");
    EXPECT_EQ(adapterLabel(PortInfo()), "");
}

TEST(MetricsTest, TheFileIsReplacedWholeAndAFailureIsSaidOnce)
{
    const TempDir dir;
    const LatencyHistogram times = someTimes();
    MetricsFile file(dir.path() + "/serialtest.prom");
    EXPECT_EQ(file.update(running(times)), OutputWrite::Written);
    // A second update through the same object must leave only the new text; the exact comparison
    // below would fail on anything appended or left over from the first.
    EXPECT_EQ(file.update(down(times)), OutputWrite::Written);
    EXPECT_EQ(readFile(dir.path() + "/serialtest.prom"), metricsText(down(times)));
    EXPECT_FALSE(file.lost());

    // The directory gone is never created, so each write fails. The first failure is told apart
    // from the later ones, which lets a caller report it once, while lost() and reason() keep the
    // state available.
    MetricsFile nowhere(dir.path() + "/gone/serialtest.prom");
    EXPECT_EQ(nowhere.update(running(times)), OutputWrite::JustFailed);
    EXPECT_EQ(nowhere.update(running(times)), OutputWrite::AlreadyFailed);
    EXPECT_TRUE(nowhere.lost());
    EXPECT_FALSE(nowhere.reason().empty());
}

TEST(MetricsTest, PromtoolAcceptsTheFile)
{
    if (promtoolProgram().empty())
        GTEST_SKIP() << "promtool not found (scripts/setup installs Debian's prometheus package)";
    const TempDir dir;
    const LatencyHistogram times = someTimes();
    // An empty histogram that is set, unlike the unset answerTimes of the test above, so promtool
    // also sees the exposition of a run before its first answer.
    const LatencyHistogram none;
    MetricsFigures empty;
    empty.port = "/dev/ttyACM0";
    empty.answerTimes = &none;
    // The array copies the figures but not the histograms: the copies still point at times and
    // none, which live to the end of the test.
    const MetricsFigures cases[] = {running(times), down(times), empty};
    for (const MetricsFigures& f : cases)
    {
        const std::string path = dir.path() + "/serialtest.prom";
        MetricsFile file(path);
        // All cases share one path, so the check must stop if a write fails, or promtool would be
        // judging the file of the case before.
        ASSERT_EQ(file.update(f), OutputWrite::Written);
        // promtool says nothing when it finds no problem, lint warnings included.
        EXPECT_EQ(promtoolCheck(path), "") << readFile(path);
    }
}

TEST(MetricsTest, TheNodeExportersTextfileCollectorServesTheRunsSeries)
{
    if (NodeExporter::program().empty())
        GTEST_SKIP() << "prometheus-node-exporter not found (scripts/setup installs it)";
    const TempDir dir;
    const LatencyHistogram times = someTimes();
    MetricsFile file(dir.path() + "/serialtest.prom");
    // The file is in place before the exporter starts, so the first scrape already has something
    // to collect.
    ASSERT_EQ(file.update(running(times)), OutputWrite::Written);

    NodeExporter exporter;
    std::string error;
    ASSERT_TRUE(exporter.start(dir.path(), error)) << error;
    std::string page = exporter.scrape();
    ASSERT_FALSE(page.empty());
    // The page also carries the exporter's own series, so ours are picked out by name instead of
    // comparing the whole text.
    std::vector<MetricSample> samples = parseExposition(page);
    // The collector read the file without complaint, and serves it as written.
    EXPECT_EQ(sampleValue(samples, "node_textfile_scrape_error"), 0.0) << page;
    expectCounters(samples, running(times));
    EXPECT_EQ(sampleValue(samples, "serialtest_interval_answers_per_second"), 29.5);

    // The port goes: the next rewrite has up 0 and no interval figures, and the very next scrape has it.
    ASSERT_EQ(file.update(down(times)), OutputWrite::Written);
    // The same exporter process is scraped again without a restart, which shows that it reads the
    // replaced file anew.
    page = exporter.scrape();
    samples = parseExposition(page);
    EXPECT_EQ(sampleValue(samples, "node_textfile_scrape_error"), 0.0) << page;
    expectCounters(samples, down(times));
    EXPECT_FALSE(sampleValue(samples, "serialtest_interval_answers_per_second").has_value()) << page;

    // The exporter is stopped by its own pid.
    exporter.stop();
    EXPECT_FALSE(exporter.running());
}

// A run's events to its metrics: the counters are the sums of the intervals, the gauges the last one's,
// and while the port is gone there is up 0 and no gauge.
TEST(MetricsTest, ARunsEventsMakeItsFigures)
{
    // The last argument is the wire's limit in answers per second, the divisor of the interval's
    // share below. Before any interval has ended, no line errors have been counted and their
    // series is absent.
    RunMetrics metrics("/dev/ttyUSB0", "0403:6001", "unit 7", 29.5);
    EXPECT_EQ(metricsText(metrics.figures()).find("serialtest_line_errors_total"), std::string::npos);
    struct Interval
    {
        uint64_t sent, received, frame;
        bool outage;
        double outageSec, outageStart;
    };
    // The middle two intervals describe one outage across the boundary at 2 s: it starts at 1.4,
    // takes 0.6 s of the second interval and 0.5 s of the third. Both give the same start, which
    // is how the run counts 1 outage while adding up 1.1 s.
    const Interval intervals[] = {{30, 29, 1, false, 0, 0},
                                  {10, 9, 0, true, 0.6, 1.4},
                                  {5, 5, 2, true, 0.5, 1.4},
                                  {28, 28, 0, false, 0, 0}};
    double t = 0;
    for (const Interval& in : intervals)
    {
        IntervalRecord i;
        i.startSec = t;
        // Advances t and stores the new value as the end, so the next interval starts exactly
        // where this one stops.
        i.endSec = t += 1.0;
        i.sent = in.sent;
        i.received = in.received;
        i.dropped = in.sent - in.received;
        i.lineErrorsCounted = true;
        i.lineErrorKinds.frame = static_cast<uint32_t>(in.frame);
        i.outOfStep = 1;
        i.outage = in.outage;
        i.outageSec = in.outageSec;
        i.outageStartSec = in.outageStart;
        for (uint64_t k = 0; k < in.received; ++k)
            metrics.answerTimed(34000 + k);
        metrics.intervalEnded(i);
    }
    const MetricsFigures f = metrics.figures();
    // Requests are 30 + 10 + 5 + 28 = 73 and answers 29 + 9 + 5 + 28 = 71, which leaves 2 dropped;
    // frame errors are 1 + 0 + 2 + 0 = 3.
    EXPECT_EQ(f.requests, 73u);
    EXPECT_EQ(f.answers, 71u);
    EXPECT_EQ(f.dropped, 2u);
    EXPECT_EQ(f.outOfStep, 4u);
    EXPECT_TRUE(f.lineErrorsCounted);
    EXPECT_EQ(f.lineErrors.frame, 3u);
    EXPECT_EQ(f.outages, 1u);
    EXPECT_DOUBLE_EQ(f.outageSec, 1.1);
    EXPECT_TRUE(f.interval);
    // Only the last interval counts for the gauges: 28 answers in 1 s, and 28 / 29.5, about 0.949,
    // as the share.
    EXPECT_DOUBLE_EQ(f.intervalAnswersPerSec, 28.0);
    EXPECT_TRUE(f.intervalShareApplies);
    EXPECT_NEAR(f.intervalShare, 28.0 / 29.5, 1e-12);
    ASSERT_NE(f.answerTimes, nullptr);
    EXPECT_EQ(f.answerTimes->count(), 71u);

    std::vector<MetricSample> samples = parseExposition(metricsText(metrics.figures()));
    EXPECT_EQ(sampleValue(samples, "serialtest_up", {{"label", "unit 7"}, {"adapter", "0403:6001"}}), 1.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_interval_answers_per_second"), 28.0);
    metrics.portGone();
    samples = parseExposition(metricsText(metrics.figures()));
    EXPECT_EQ(sampleValue(samples, "serialtest_up"), 0.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_answers_total"), 71.0);
    EXPECT_FALSE(sampleValue(samples, "serialtest_interval_answers_per_second").has_value());
    EXPECT_FALSE(sampleValue(samples, "serialtest_interval_wire_limit_ratio").has_value());
    // No interval ends between portGone() and this call, yet the rate of 28 returns, so the last
    // interval's figures are kept and only withheld while the port is gone.
    metrics.portBack();
    samples = parseExposition(metricsText(metrics.figures()));
    EXPECT_EQ(sampleValue(samples, "serialtest_up"), 1.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_interval_answers_per_second"), 28.0);

    // A port faster than the wire (a pseudo-terminal): no share.
    RunMetrics fast("/dev/pts/3", "", "", 29.5);
    IntervalRecord i;
    i.endSec = 1.0;
    // 900 answers in one second is some 30 times the limit of 29.5, so a share of the wire would
    // mean nothing. The record never says that line errors were counted, so the figures don't
    // either.
    i.sent = i.received = 900;
    fast.intervalEnded(i);
    EXPECT_FALSE(fast.figures().intervalShareApplies);
    EXPECT_FALSE(fast.figures().lineErrorsCounted);
}

// The README's scrape configuration and alert rules are valid for Prometheus, and the rules fire where
// they should: promtool's unit test feeds them a bench that answers all, one that drops 1 % and one whose
// port goes away.
TEST(MetricsTest, TheExampleScrapeConfigurationAndAlertRulesWork)
{
    if (promtoolProgram().empty())
        GTEST_SKIP() << "promtool not found (scripts/setup installs Debian's prometheus package)";
    std::string output;
    EXPECT_TRUE(runPromtool("check config '" + sourceDir + "/docs/prometheus/prometheus.yml'", output))
        << output;
    // Emptied so that a failure of the rules check does not print the output of the configuration
    // check.
    output.clear();
    EXPECT_TRUE(
        runPromtool("test rules '" + sourceDir + "/tests/app/prometheus/serialtest.rules.test.yml'", output))
        << output;
}

// A run on a schedule gains its slots, missed slots, latency from the slots and staleness: the counters
// the sums of its intervals, the latency every slot of the run so far (up to seconds in a stall), the
// staleness the last interval's, gone while the port is. promtool takes the file. A run without a
// schedule has none of these series.
TEST(MetricsTest, ARunOnAScheduleHasItsSlotsLatencyAndStaleness)
{
    // Searching for the common prefix covers every series whose name begins with it. The temporary
    // RunMetrics lives until the whole expression ends, so the figures can still refer to it while
    // the text is made.
    EXPECT_EQ(metricsText(RunMetrics("/dev/ttyUSB0", "", "", 29.5).figures()).find("serialtest_schedule"),
              std::string::npos);
    // The fifth argument marks the run as one on a schedule.
    RunMetrics metrics("/dev/ttyUSB0", "", "", 29.5, true);
    struct Interval
    {
        uint64_t slots, missed;
        double stalenessMaxMs;
    };
    // The slots add up to 60 and the missed ones to 0 + 19 + 1 = 20. The largest staleness is in
    // the middle, so a gauge that kept the run's maximum instead of the last interval's would
    // show.
    const Interval intervals[] = {{20, 0, 50.2}, {20, 19, 1950.0}, {20, 1, 120.5}};
    // Declared outside the loop because it gathers every slot of the run so far.
    LatencyHistogram latency;
    for (const Interval& in : intervals)
    {
        IntervalRecord i;
        i.endSec = i.startSec + 1.0;
        i.sent = i.received = in.slots - in.missed;
        i.scheduled = true;
        i.schedule.slots = in.slots;
        i.schedule.missed = in.missed;
        i.schedule.requests = in.slots - in.missed;
        i.schedule.stalenessCount = in.slots;
        i.schedule.stalenessMaxMs = in.stalenessMaxMs;
        // A stalled interval's slots wait up to 1.9 s for the answer that ends the stall.
        for (uint64_t k = 0; k < in.slots; ++k)
            latency.add(in.missed > 10 ? 1000000 + 45000 * (k + 1) : 34000 + k);
        // The whole histogram is handed over each time and replaces the one before. Were it added
        // instead, the count would reach 20 + 40 + 60 = 120, not the 60 expected below.
        metrics.slotsTimed(latency);
        metrics.intervalEnded(i);
    }
    std::vector<MetricSample> samples = parseExposition(metricsText(metrics.figures()));
    EXPECT_EQ(sampleValue(samples, "serialtest_schedule_slots_total"), 60.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_schedule_missed_slots_total"), 20.0);
    const std::string bucket = "serialtest_schedule_latency_seconds_bucket";
    // The 40 slots of the first and third intervals lie between 34.000 and 34.019 ms. The 20 of
    // the stalled one run from 1.045 to 1.9 s, so they appear only from the bound of 2 s on.
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "0.04"}}), 40.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "1"}}), 40.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "2"}}), 60.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "60"}}), 60.0);
    EXPECT_EQ(sampleValue(samples, bucket, {{"le", "+Inf"}}), 60.0);
    EXPECT_EQ(sampleValue(samples, "serialtest_schedule_latency_seconds_count"), 60.0);
    const std::optional<double> sum = sampleValue(samples, "serialtest_schedule_latency_seconds_sum");
    ASSERT_TRUE(sum.has_value());
    // In microseconds, k adds 0 + 1 + ... + 19 = 190 in each of the two quiet intervals, and k + 1
    // adds up to 210 steps of 45 ms in the stalled one. The total is 1.36 + 0.00038 + 20 + 9.45 =
    // 30.81038 s.
    EXPECT_NEAR(*sum, 40 * 0.034 + 2 * 190e-6 + 20 * 1.0 + 0.045 * 210, 1e-6);
    // The last interval's 120.5 ms, written in seconds.
    EXPECT_EQ(sampleValue(samples, "serialtest_interval_staleness_max_seconds"), 0.1205);

    // A condition and not a skip, so that the checks around it still count where promtool is not
    // installed.
    if (!promtoolProgram().empty())
    {
        const TempDir dir;
        MetricsFile file(dir.path() + "/serialtest.prom");
        ASSERT_EQ(file.update(metrics.figures()), OutputWrite::Written);
        EXPECT_EQ(promtoolCheck(dir.path() + "/serialtest.prom"), "")
            << readFile(dir.path() + "/serialtest.prom");
    }
    // Done after the promtool check, so that the file checked there still holds the staleness
    // gauge.
    metrics.portGone();
    samples = parseExposition(metricsText(metrics.figures()));
    EXPECT_EQ(sampleValue(samples, "serialtest_schedule_slots_total"), 60.0);
    EXPECT_FALSE(sampleValue(samples, "serialtest_interval_staleness_max_seconds").has_value());
}
