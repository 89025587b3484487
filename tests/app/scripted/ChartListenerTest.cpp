/*
 * Runs whole serial tests over a ScriptPort and compares two models of the same run: the one
 * ChartListener built while it heard the events, and the one readRunLog builds from the file the
 * run logged to. Each run happens in a child process, which opens the log, runs the test, closes
 * the log, reads it back and makes the comparisons; the parent then checks the child's exit code.
 * Some values are also checked against numbers known from the script, since two models could agree
 * and both be wrong.
 */
#include "app/scripted/ChartListener.h"

#include "app/run/RunLog.h"
#include "app/run/SerialTestRun.h"
#include "app/scripted/ScriptedReports.h"
#include "app/scripted/VerdictListener.h"
#include "chart/RunLogReader.h"
#include "tests/app/run/RunParts.h"
#include "services/Logger.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

namespace
{
uint64_t sentOf(const std::vector<IntervalLine>& intervals)
{
    // The uint64_t start value sets the type accumulate adds in; a plain 0 would make the running
    // sum an int.
    return std::accumulate(intervals.begin(), intervals.end(), uint64_t{0},
                           [](uint64_t sum, const IntervalLine& i) { return sum + i.sent; });
}

// The chart of a run is drawn from the model its events filled, the chart of its log from the model the log
// reader fills: the two agree, field by field, to the digits the log keeps.
TEST(ChartListenerTest, TheModelFromTheEventsIsTheModelTheLogGivesBack)
{
    TempDir dir;
    const std::string logPath = dir.path() + "/serialtest-2026.12.15-10.38.16.txt";
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxString::FromUTF8(logPath));
            ScriptPort port;
            // Answers of 4 bytes with a stall after byte 1 now and then, two of them dropped.
            for (int a = 0; a < 30; ++a)
            {
                // Entries are single reads: 1 gives a byte, 0 nothing. Where a is 3, 13 or 23, one
                // byte is followed by three empty reads, which use up the readByteTimeout of 3 set
                // below. The other answers have one empty read after their first byte, within that
                // budget, and then the remaining three bytes.
                const std::vector<int> answer =
                    a % 10 == 3 ? std::vector<int>{1, 0, 0, 0} : std::vector<int>{1, 0, 1, 1, 1};
                // The port knows nothing of answers and plays the entries in order, so each group
                // must hold exactly the reads the run makes for that answer; an entry too many or
                // too few would shift all the answers after it.
                port.script.insert(port.script.end(), answer.begin(), answer.end());
            }
            TestParams params;
            params.port = "fake port";
            params.sampleCount = 30;
            params.realtimeLength = 4;
            params.readByteTimeout = 3;
            params.realtimeCommand = "D";
            RunLog log;
            ScriptedReports reports(false, false);
            ChartListener chart("", logPath);
            RunSettings settings;
            settings.listeners = {&log, &reports, &chart};
            settings.timeAnswers = true;
            settings.intervalMs = 5;
            const RunRecord record = runSerialTest(params, settings, &port);
            // The log is closed before it is read back, so the reader meets a finished file.
            Logger::closeLog();
            RunSeries fromLog;
            std::string error;
            ASSERT_TRUE(readRunLog(logPath, fromLog, error)) << error;
            const RunSeries& fromRun = chart.series();
            EXPECT_EQ(fromRun.port, fromLog.port);
            EXPECT_EQ(fromRun.startTime, fromLog.startTime);
            EXPECT_EQ(fromRun.logName, fromLog.logName);
            EXPECT_EQ(fromRun.received, fromLog.received);
            EXPECT_EQ(fromRun.dropped, fromLog.dropped);
            // Ties both models to the sampleCount of 30: each answer ends either received or
            // dropped, whichever way the script splits them.
            EXPECT_EQ(fromRun.received + fromRun.dropped, 30u);
            EXPECT_EQ(fromRun.emptyReads, fromLog.emptyReads);
            // The tolerances in these checks are half a unit of a decimal place, the most that
            // rounding can move a value: 0.05 for one decimal, as when 812.34 is written 812.3,
            // 0.0005 for three and 0.00005 for four. Counts are compared exactly.
            EXPECT_NEAR(fromRun.answersPerSecond, fromLog.answersPerSecond, 0.05);
            EXPECT_EQ(fromRun.baudRate, fromLog.baudRate);
            EXPECT_EQ(fromRun.reader, fromLog.reader);
            EXPECT_NEAR(fromRun.ofWireLimit, fromLog.ofWireLimit, 0.00005);
            EXPECT_EQ(fromRun.stepCounted, fromLog.stepCounted);
            EXPECT_EQ(fromRun.outOfStep, fromLog.outOfStep);
            EXPECT_EQ(fromRun.discardedBytes, fromLog.discardedBytes);
            EXPECT_EQ(fromRun.lateAnswers, fromLog.lateAnswers);
            EXPECT_EQ(fromRun.longestLateMs, fromLog.longestLateMs);
            EXPECT_EQ(fromRun.timed, fromLog.timed);
            EXPECT_NEAR(fromRun.medianMs, fromLog.medianMs, 0.0005);
            EXPECT_NEAR(fromRun.p99Ms, fromLog.p99Ms, 0.0005);
            EXPECT_EQ(fromRun.requestBytes, fromLog.requestBytes);
            EXPECT_EQ(fromRun.answerBytes, fromLog.answerBytes);
            EXPECT_EQ(fromRun.answerTimes.count(), fromLog.answerTimes.count());
            EXPECT_EQ(fromRun.answerTimes.buckets().size(), fromLog.answerTimes.buckets().size());
            // Every interval of the run, once, in the model as in the log.
            EXPECT_EQ(fromRun.intervals.size(), fromLog.intervals.size());
            EXPECT_EQ(fromRun.intervalsPerPoint, fromLog.intervalsPerPoint);
            // The number of 5 ms intervals depends on how fast the machine runs, so their sum is
            // checked instead: 30 answers, none lost or counted twice at a boundary between
            // intervals.
            EXPECT_EQ(sentOf(fromRun.intervals), 30u);
            EXPECT_EQ(sentOf(fromLog.intervals), 30u);
            // The record holds single intervals, while an entry of the model stands for
            // intervalsPerPoint of them: at 1 per point, 6 recorded intervals are 6 entries.
            EXPECT_EQ(record.intervals.size(), fromRun.intervals.size() * fromRun.intervalsPerPoint);
        });
    // A failed ASSERT inside the lambda returns from the lambda alone, so the parent judges the
    // child by its exit code and shows its stderr when that is not 0.
    EXPECT_EQ(child.exitCode, 0) << child.stderrText;
}

// A judged run's verdict reaches the chart of the run as the log's VERDICT section gives it to the chart
// of the log: pass, or FAIL with the same broken limits in the same words.
TEST(ChartListenerTest, AJudgedRunsVerdictIsTheOneItsLogGivesBack)
{
    // The script drops one answer of six, and that decides both cases. One drop is within
    // dropped=5, so the first passes with nothing broken; it breaks dropped=0 in the second, where
    // the other two limits hold, so one of three is broken.
    const struct
    {
        std::vector<std::string> limits;
        bool pass;
        std::size_t broken;
    } cases[] = {{{"dropped=5", "max=10s"}, true, 0}, {{"dropped=0", "max=10s", "outages=0"}, false, 1}};
    for (const auto& c : cases)
    {
        // A fresh directory for each case, so that the same log name can be used again without
        // meeting the earlier case's file.
        TempDir dir;
        const std::string logPath = dir.path() + "/serialtest-2026.12.15-10.38.16.txt";
        const ChildResult child = runInChild(
            [&]
            {
                Logger::initLog(wxString::FromUTF8(logPath));
                ScriptPort port;
                // Answers of 2 bytes, the fourth dropped.
                for (int a = 0; a < 6; ++a)
                {
                    // Three empty reads in a row match the readByteTimeout of 3, so this answer
                    // ends without a single byte.
                    const std::vector<int> answer =
                        a == 3 ? std::vector<int>{0, 0, 0} : std::vector<int>{1, 1};
                    port.script.insert(port.script.end(), answer.begin(), answer.end());
                }
                TestParams params;
                params.port = "fake port";
                params.sampleCount = 6;
                params.realtimeLength = 2;
                params.readByteTimeout = 3;
                params.realtimeCommand = "D";
                Limits limits;
                std::string error;
                for (const std::string& limit : c.limits)
                    ASSERT_TRUE(limits.add(limit, error)) << error;
                RunLog log;
                ScriptedReports reports(false, false);
                VerdictListener verdict(limits, 0);
                ChartListener chart("", logPath, &verdict);
                RunSettings settings;
                // Listeners hear an event in the order they are listed, so the verdict comes
                // before the chart, which was given a pointer to it.
                settings.listeners = {&log, &reports, &verdict, &chart};
                settings.timeAnswers = true;
                runSerialTest(params, settings, &port);
                Logger::closeLog();
                RunSeries fromLog;
                ASSERT_TRUE(readRunLog(logPath, fromLog, error)) << error;
                const RunSeries& fromRun = chart.series();
                EXPECT_EQ(fromRun.dropped, 1u);
                EXPECT_TRUE(fromRun.judged);
                EXPECT_EQ(fromRun.pass, c.pass);
                // All the limits given are counted, held or broken: 2 in the first case and 3 in
                // the second.
                EXPECT_EQ(fromRun.limitsJudged, c.limits.size());
                EXPECT_EQ(fromRun.brokenLimits.size(), c.broken);
                // The run's model has just been checked against the case's expected values, so
                // equality here holds the log's model to them as well.
                EXPECT_EQ(fromLog.judged, fromRun.judged);
                EXPECT_EQ(fromLog.pass, fromRun.pass);
                EXPECT_EQ(fromLog.limitsJudged, fromRun.limitsJudged);
                EXPECT_EQ(fromLog.brokenLimits, fromRun.brokenLimits);
            });
        EXPECT_EQ(child.exitCode, 0) << child.stderrText;
    }
}
} // namespace
