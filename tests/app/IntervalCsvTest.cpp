// The intervals as CSV, read back by Python's csv module as a user's script would; a file that stops
// taking writes is said once.
#include "app/export/IntervalCsv.h"
#include "app/run/IntervalRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NodeExporter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks the CSV writer by round trip: hand-built records go through open, interval and finish
// into a file, and Python's csv module hands it back as JSON, with the header as a list and each
// row keyed by column name. Fields are compared as text, so decimals and empty fields count as
// much as values. The two record builders below serve the tests that write rows, one for an
// interval with answers and one for an outage; the scheduled test extends copies of them. Failures
// are followed through the value each write returns.
nlohmann::json readWithPython(const std::string& path)
{
    // With exceptions turned off, empty or malformed output from Python gives a discarded value
    // instead of a throw. The callers' is_object check then fails and can print the file.
    return nlohmann::json::parse(csvReadByPython(path), nullptr, false);
}

IntervalRecord answered()
{
    IntervalRecord i;
    i.number = 1;
    i.startSec = 0;
    // The fourth decimal is there to be rounded away: t_s is the interval's end, and 1.0004 must
    // come out as 1.000.
    i.endSec = 1.0004;
    i.sent = 30;
    i.received = 29;
    i.dropped = 1;
    i.minMs = 33.905;
    i.medianMs = 34.09;
    i.p99Ms = 36.001;
    i.maxMs = 37.412;
    i.emptyReads = 30;
    // With the counters marked as read, kinds left unset below must appear as 0. The record that
    // leaves this unset must have all five line error fields empty, so "none" and "not known" stay
    // apart.
    i.lineErrorsCounted = true;
    i.lineErrorKinds.frame = 2;
    i.lineErrorKinds.bufferOverrun = 1;
    // The sum of the kinds, 2 + 1. The CSV has a column for each kind but none for this total.
    i.lineErrors = 3;
    i.outOfStep = 1;
    i.discardedBytes = 88;
    i.lateAnswers = 1;
    i.quietEmptyReads = 64;
    return i;
}

// An interval the port was gone for most of: no answers, no counters, an outage.
IntervalRecord gone()
{
    IntervalRecord i;
    i.number = 2;
    i.startSec = 1.0004;
    i.endSec = 2.0011;
    i.sent = 1;
    i.dropped = 1;
    i.outage = true;
    i.outageSec = 0.617;
    // The outage lies inside the interval: 1.383 + 0.617 = 2.000, just before the end at 2.0011.
    i.outageStartSec = 1.383;
    return i;
}
} // namespace

TEST(IntervalCsvTest, PythonReadsAHeaderAndARowPerIntervalWithEveryField)
{
    const TempDir dir;
    const std::string path = dir.path() + "/run.csv";
    {
        // The writer lives only in this block, so it is destroyed before Python opens the file;
        // the folder is declared outside and outlives both.
        IntervalCsv csv;
        std::string reason;
        ASSERT_TRUE(csv.open(path, reason)) << reason;
        EXPECT_EQ(csv.interval(answered()), OutputWrite::Written);
        // Written through as it ends: the row is in the file before the next interval.
        EXPECT_NE(readFile(path).find("\r\n1,1.000,30,29,1,"), std::string::npos);
        EXPECT_EQ(csv.interval(gone()), OutputWrite::Written);
        EXPECT_EQ(csv.finish(), OutputWrite::Written);
        EXPECT_FALSE(csv.lost());
    }
    const nlohmann::json read = readWithPython(path);
    ASSERT_TRUE(read.is_object()) << readFile(path);
    const std::vector<std::string> header = {"number",
                                             "t_s",
                                             "sent",
                                             "received",
                                             "dropped",
                                             "min_ms",
                                             "median_ms",
                                             "p99_ms",
                                             "max_ms",
                                             "empty_reads",
                                             "line_errors_frame",
                                             "line_errors_overrun",
                                             "line_errors_parity",
                                             "line_errors_break",
                                             "line_errors_buffer_overrun",
                                             "out_of_step",
                                             "discarded_bytes",
                                             "late_answers",
                                             "quiet_empty_reads",
                                             "outage_s",
                                             "outage_start_s"};
    EXPECT_EQ(read["header"].get<std::vector<std::string>>(), header);
    // Zero and empty are distinct here: the second row has received 0 but no answer times, since
    // there was nothing to measure. JSON objects compare without regard to key order, so the order
    // of the columns is checked by the header list alone.
    const nlohmann::json expected = nlohmann::json::parse(R"([
      {"number": "1", "t_s": "1.000", "sent": "30", "received": "29", "dropped": "1", "min_ms": "33.905",
       "median_ms": "34.090", "p99_ms": "36.001", "max_ms": "37.412", "empty_reads": "30",
       "line_errors_frame": "2", "line_errors_overrun": "0", "line_errors_parity": "0",
       "line_errors_break": "0", "line_errors_buffer_overrun": "1", "out_of_step": "1",
       "discarded_bytes": "88", "late_answers": "1", "quiet_empty_reads": "64", "outage_s": "",
       "outage_start_s": ""},
      {"number": "2", "t_s": "2.001", "sent": "1", "received": "0", "dropped": "1", "min_ms": "",
       "median_ms": "", "p99_ms": "", "max_ms": "", "empty_reads": "0", "line_errors_frame": "",
       "line_errors_overrun": "", "line_errors_parity": "", "line_errors_break": "",
       "line_errors_buffer_overrun": "", "out_of_step": "0", "discarded_bytes": "0", "late_answers": "0",
       "quiet_empty_reads": "0", "outage_s": "0.617", "outage_start_s": "1.383"}])");
    EXPECT_EQ(read["rows"], expected);
    // RFC 4180's line end.
    EXPECT_EQ(readFile(path).substr(0, IntervalCsv::headerRow().size()), IntervalCsv::headerRow());
    EXPECT_EQ(readFile(path).back(), '\n');
    // Checked on the raw bytes, because Python's reader accepts a bare newline too and would not
    // show a missing carriage return.
    EXPECT_NE(readFile(path).find("outage_start_s\r\n"), std::string::npos);
}

TEST(IntervalCsvTest, ARunWithoutIntervalsStillHasItsHeader)
{
    const TempDir dir;
    const std::string path = dir.path() + "/empty.csv";
    IntervalCsv csv;
    std::string reason;
    ASSERT_TRUE(csv.open(path, reason)) << reason;
    EXPECT_EQ(csv.finish(), OutputWrite::Written);
    // The whole file must equal the header row, so finish may add nothing after it.
    EXPECT_EQ(readFile(path), IntervalCsv::headerRow());
    const nlohmann::json read = readWithPython(path);
    ASSERT_TRUE(read.is_object());
    EXPECT_TRUE(read["rows"].empty());
}

TEST(IntervalCsvTest, AFileThatStopsTakingWritesIsSaidOnceAndNothingThrows)
{
    // /dev/full takes the open and refuses every write that reaches it.
    IntervalCsv csv;
    std::string reason;
    // The open has to succeed here, so that the failure first shows in a write.
    ASSERT_TRUE(csv.open("/dev/full", reason)) << reason;
    // The first failing call alone returns JustFailed; later ones return AlreadyFailed, finish
    // included. A caller that reports on JustFailed therefore speaks once.
    EXPECT_EQ(csv.interval(answered()), OutputWrite::JustFailed);
    EXPECT_TRUE(csv.lost());
    EXPECT_FALSE(csv.reason().empty());
    EXPECT_EQ(csv.interval(gone()), OutputWrite::AlreadyFailed);
    EXPECT_EQ(csv.finish(), OutputWrite::AlreadyFailed);
    EXPECT_TRUE(csv.lost());

    IntervalCsv unopened;
    // A failed open gives its cause through the reason argument, while a failed write leaves it in
    // the writer's own reason().
    EXPECT_FALSE(unopened.open("/nonexistent-folder/run.csv", reason));
    EXPECT_EQ(reason, "No such file or directory");
}

// A run on a schedule has its slots, missed slots, latency and staleness after the other columns, named
// with their units; an interval with no latency (every slot still waiting) has those fields empty. The
// columns before them stay where they were.
TEST(IntervalCsvTest, ARunOnAScheduleHasItsColumnsAfterTheOthers)
{
    const TempDir dir;
    const std::string path = dir.path() + "/rate.csv";
    IntervalRecord stalled = answered();
    stalled.scheduled = true;
    stalled.schedule.slots = 20;
    stalled.schedule.missed = 3;
    stalled.schedule.latencyCount = 20;
    stalled.schedule.latencyMedianMs = 34.09;
    stalled.schedule.latencyP99Ms = 1204.332;
    // Rounded to three decimals like the other times: 1250.0024 becomes 1250.002, and 1215.87
    // below is padded to 1215.870.
    stalled.schedule.latencyMaxMs = 1250.0024;
    stalled.schedule.stalenessCount = 20;
    stalled.schedule.stalenessP99Ms = 1180.101;
    stalled.schedule.stalenessMaxMs = 1215.87;
    IntervalRecord waiting = gone();
    // Slots and missed slots are set but no latency or staleness counts, so the row must show 20
    // and 19 beside empty time fields.
    waiting.scheduled = true;
    waiting.schedule.slots = 20;
    waiting.schedule.missed = 19;
    {
        // The argument adds the schedule columns; the writers in the other tests leave it out and
        // have 21 columns.
        IntervalCsv csv(true);
        std::string reason;
        ASSERT_TRUE(csv.open(path, reason)) << reason;
        EXPECT_EQ(csv.interval(stalled), OutputWrite::Written);
        EXPECT_EQ(csv.interval(waiting), OutputWrite::Written);
        EXPECT_EQ(csv.finish(), OutputWrite::Written);
    }
    const nlohmann::json read = readWithPython(path);
    ASSERT_TRUE(read.is_object()) << readFile(path);
    std::vector<std::string> header = read["header"].get<std::vector<std::string>>();
    // 21 columns plus 7 for the schedule. Stopping here on a wrong size keeps the index and the
    // erase below within the list.
    ASSERT_EQ(header.size(), 28u) << readFile(path);
    EXPECT_EQ(header[20], "outage_start_s");
    // Drops indexes 0 to 20, leaving just the schedule's columns to compare in order.
    header.erase(header.begin(), header.begin() + 21);
    EXPECT_EQ(header, (std::vector<std::string>{"slots", "missed", "latency_median_ms", "latency_p99_ms",
                                                "latency_max_ms", "staleness_p99_ms", "staleness_max_ms"}));
    const nlohmann::json& rows = read["rows"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["median_ms"], "34.090");
    const std::pair<const char*, const char*> first[] = {{"slots", "20"},
                                                         {"missed", "3"},
                                                         {"latency_median_ms", "34.090"},
                                                         {"latency_p99_ms", "1204.332"},
                                                         {"latency_max_ms", "1250.002"},
                                                         {"staleness_p99_ms", "1180.101"},
                                                         {"staleness_max_ms", "1215.870"}};
    for (const auto& [column, value] : first)
        EXPECT_EQ(rows[0][column], value) << column;
    const std::pair<const char*, const char*> second[] = {
        {"slots", "20"}, {"missed", "19"}, {"latency_p99_ms", ""}, {"staleness_max_ms", ""}};
    for (const auto& [column, value] : second)
        EXPECT_EQ(rows[1][column], value) << column;
    // A run without a schedule keeps the columns it had.
    EXPECT_EQ(IntervalCsv::headerRow().find("slots"), std::string::npos);
    // The record is marked as scheduled, yet its row is the same as the plain one: the columns
    // follow what the caller asks for, not the record, so rows cannot grow wider than their
    // header.
    EXPECT_EQ(IntervalCsv::row(stalled), IntervalCsv::row(answered()));
}
