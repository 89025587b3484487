/*
 * Turns the data of a finished run into gtest expectations. runProgram gives the ProgramRun that
 * expectCleanEnd judges, and readRunReport turns the same run into the RunReport whose messages
 * expectRunMessages walks in order and whose counters expectCountersAddUp compares. The two
 * remaining readers work on plain text: the simulator's standard error and a log's interval lines.
 * Most checks are non-fatal, so one bad run can report several failures together.
 */
#include "tests/support/ProgramChecks.h"

#include <numeric>
#include <sstream>

namespace
{
std::string head(const std::string& text, std::size_t count)
{
    return text.substr(0, count);
}

std::string tail(const std::string& text, std::size_t count)
{
    // The size is compared first because the subtraction is unsigned: 50 characters with a count
    // of 2000 would wrap round, and substr would throw.
    return text.substr(text.size() > count ? text.size() - count : 0);
}

// The messages, each cut to its first 200 characters, one a line: for a failure's message.
std::string shownMessages(const std::vector<std::string>& messages)
{
    return "log messages:\n" + std::accumulate(messages.begin(), messages.end(), std::string(),
                                               [](const std::string& all, const std::string& one)
                                               { return all + one.substr(0, 200) + "\n"; });
}
} // namespace

void expectCleanEnd(const ProgramRun& run, bool waitsForEnter, double maxSeconds)
{
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.finished) << "did not end in time\nstdout tail:\n"
                              << tail(run.out, 2000) << "\nstderr:\n"
                              << head(run.err, 4000);
    EXPECT_EQ(run.exitCode, 0) << head(run.err, 4000);
    EXPECT_EQ(run.waitedForEnter, waitsForEnter);
    if (maxSeconds > 0)
    {
        EXPECT_LT(run.seconds, maxSeconds);
    }
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << head(run.err, 4000);
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << head(run.err, 4000);
    // Fatal because run.log is filled only when there is exactly one log file, so the comparison
    // below would otherwise be against an empty text.
    ASSERT_EQ(run.logFiles.size(), 1u);
    EXPECT_EQ(logMessages(run.err), logMessages(run.log));
    EXPECT_EQ(run.out.rfind(allPrompts, 0), 0u) << "every prompt is written, even when nothing answers it";
    ::testing::Test::RecordProperty("seconds", std::to_string(run.seconds));
}

std::vector<std::string> paramReport(const Dialogue& p)
{
    // The report's order differs from the dialogue's, hence the mixed indexes; p must hold all six
    // answers, as none is checked.
    return {"TEST PARAMS",
            "\tport: " + p[0],
            "\tsampleCount: " + p[1],
            "\tinterWriteDelay: " + p[4],
            "\treadByteTimeout: " + p[5],
            "\trealtimeLength: " + p[3],
            "\trealtimeCommand: " + p[2]};
}

std::size_t expectRunMessages(const RunReport& report, const Dialogue& taken, bool errorsAllowed)
{
    const std::vector<std::string>& m = report.messages;
    const std::string failure = shownMessages(m);
    std::size_t at = 0;
    // Past the end this gives a placeholder and leaves at unmoved, so a log cut short fails
    // expectations instead of reading out of range.
    const auto next = [&]() { return at < m.size() ? m[at++] : std::string("<missing>"); };
    EXPECT_EQ(next(), openedPrefix + taken[0]) << failure;
    EXPECT_EQ(next().rfind(clearedPrefix, 0), 0u) << failure;
    std::size_t errors = 0;
    while (at < m.size() && m[at] == "error")
    {
        ++errors;
        ++at;
    }
    // Where errors are not allowed this message is not skipped, so it fails the table title check
    // below.
    if (errorsAllowed && at < m.size() && m[at].rfind(onlyErrorsPrefix, 0) == 0)
        ++at;
    if (!errorsAllowed)
    {
        EXPECT_EQ(errors, 0u) << failure;
    }
    EXPECT_EQ(next(), tableTitle) << failure;
    next(); // the rows, read by readRunReport
    for (const std::string& line : paramReport(taken))
        EXPECT_EQ(next(), line) << failure;
    EXPECT_EQ(next(), "TEST RESULT") << failure;
    for (const char* prefix : {"\tdropped RT packet count: ", "\treceived RT packet count: ",
                               "\tsum of empty read: ", "\tsum of read bytes: ", "\tpacketPerSec: "})
        EXPECT_EQ(next().rfind(prefix, 0), 0u) << failure;
    if (report.outOfStep != 0)
    {
        // The count was parsed from this very line, so this checks its wording and place, not the
        // number.
        EXPECT_EQ(next(), outOfStepLine(report.outOfStep)) << failure;
    }
    EXPECT_EQ(next(), finishedMessage) << failure;
    EXPECT_EQ(at, m.size()) << failure;
    return errors;
}

void expectCountersAddUp(const RunReport& report, long long requestsSent, long long answerLength)
{
    EXPECT_EQ(report.received + report.dropped, requestsSent);
    EXPECT_TRUE(report.progressWellFormed);
    EXPECT_EQ(static_cast<long long>(report.firstBytes.size()), requestsSent);
    EXPECT_TRUE(report.tableWellFormed);
    EXPECT_EQ(static_cast<long long>(report.emptyReadTable.size()), answerLength);
    // The 0ull start makes the sum run in unsigned long long; a plain 0 would add up in int.
    EXPECT_EQ(static_cast<long long>(
                  std::accumulate(report.emptyReadTable.begin(), report.emptyReadTable.end(), 0ull)),
              report.emptyReads);
    // With 10 requests, 8 received and 64-byte answers, the bytes read must lie between 512 and
    // 640.
    EXPECT_GE(report.readBytes, report.received * answerLength);
    EXPECT_LE(report.readBytes, requestsSent * answerLength);
}

long long requestsSeenBy(Simulator& sim)
{
    const std::string stats = sim.stop();
    const std::string::size_type at = stats.rfind(" after ");
    if (at == std::string::npos)
        return -1;
    // Skips the 7 characters of " after "; stoll stops at the first non-digit, so " after 12
    // requests" gives 12.
    return std::stoll(stats.substr(at + 7));
}

// The interval lines of a log, read back as the chart reads them; a line that does not read fails.
std::vector<IntervalLine> intervalsOfLog(const std::string& log)
{
    std::vector<IntervalLine> intervals;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        // The length test comes first because compare throws when its start lies beyond the end of
        // the line.
        if (line.size() < 10 || line.compare(10, 9, "interval ") != 0)
            continue;
        IntervalLine interval;
        EXPECT_TRUE(parseIntervalLine(line.substr(10), interval)) << line;
        // Added even when parsing failed, so the result has one entry per interval line.
        intervals.push_back(interval);
    }
    return intervals;
}
