#include "app/run/RequestLoop.h"

#include "app/run/LineErrorTally.h"
#include "tests/app/run/RunParts.h"

#include <gtest/gtest.h>

namespace
{
struct LoopCase
{
    const char* name;
    uint32_t requests;
    uint32_t budget;
    std::vector<int> script;
    int after;
    int stopAfterReads;
    RunEnd end;
    std::vector<std::string> events; // sent and answers, in order
    uint32_t received;
    uint32_t dropped;
};

class RequestLoopTest : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(RequestLoopTest, EachRequestIsSentReadCountedAndTold)
{
    const LoopCase& c = GetParam();
    RunParts parts(2, c.budget);
    parts.params.sampleCount = c.requests;
    parts.port.script = c.script;
    parts.port.after = c.after;
    parts.port.stopAfterReads = c.stopAfterReads;
    std::vector<uint32_t> table(2, 0);
    AnswerBuffers buffers{std::vector<char>(answerBufferMinimum), table};
    LineErrorTally tally;
    EXPECT_EQ(RequestLoop(parts.run, buffers, tally).run(), c.end);
    std::vector<std::string> seen;
    for (const std::string& note : parts.events.notes)
        if (note.rfind("sent", 0) == 0 || note.rfind("answer", 0) == 0)
            seen.push_back(note);
    EXPECT_EQ(seen, c.events);
    const TestResult& r = parts.record.result;
    EXPECT_EQ(r.receivedPacketCount, c.received);
    EXPECT_EQ(r.droppedPacketCount, c.dropped);
    // The counters add up, whatever the end.
    EXPECT_EQ(parts.record.requestsSent, c.received + c.dropped);
    EXPECT_EQ(r.emptyReadSum, table[0] + table[1]);
    EXPECT_GT(parts.record.elapsedSeconds, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, RequestLoopTest,
    ::testing::Values(
        LoopCase{"EveryAnswerComes",
                 2,
                 8,
                 {1, 1, 0, 1, 1},
                 0,
                 0,
                 RunEnd::Completed,
                 {"sent 0", "answer 0 received 2", "sent 1", "answer 1 received 2"},
                 2,
                 0},
        LoopCase{"ADroppedAnswer",
                 2,
                 2,
                 {1, 0, 0, 1, 1},
                 0,
                 0,
                 RunEnd::Completed,
                 {"sent 0", "answer 0 dropped", "sent 1", "answer 1 received 2"},
                 1,
                 1},
        // A budget of errors with no byte: the port is taken for gone and the run ends there.
        LoopCase{"OnlyErrors", 5, 2, {}, -1, 0, RunEnd::EndedOnErrors, {"sent 0", "answer 0 dropped"}, 0, 1},
        // Undefined read results end each answer at once, and a budget of them ends the run: no spin.
        LoopCase{"UndefinedResults",
                 5,
                 2,
                 {},
                 -2,
                 0,
                 RunEnd::EndedOnErrors,
                 {"sent 0", "answer 0 dropped", "sent 1", "answer 1 dropped"},
                 0,
                 2},
        // A stop during an answer ends it, dropped, and no request follows.
        LoopCase{"Stopped",
                 5,
                 8,
                 {1, 1, 1},
                 0,
                 4,
                 RunEnd::Interrupted,
                 {"sent 0", "answer 0 received 2", "sent 1", "answer 1 dropped"},
                 1,
                 1}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

TEST(RequestLoopShortWrite, ARequestNotSentWholeIsSaidOnce)
{
    class ShortWrites : public ScriptPort
    {
    public:
        int write(const char*, int) override { return 0; }
        int writeTimed(const char*, int count) override { return count - 1; }
    };
    TestParams params;
    params.sampleCount = 3;
    params.realtimeLength = 1;
    params.readByteTimeout = 8;
    params.realtimeCommand = "AB";
    RunSettings settings;
    ShortWrites port;
    port.after = 1;
    EventNotes events;
    RunListeners listeners;
    listeners.add(events);
    RunRecord record;
    RunContext run{params, settings, port, listeners, record, RunClock::now()};
    std::vector<uint32_t> table(1, 0);
    AnswerBuffers buffers{std::vector<char>(answerBufferMinimum), table};
    LineErrorTally tally;
    EXPECT_EQ(RequestLoop(run, buffers, tally).run(), RunEnd::Completed);
    EXPECT_EQ(events.starting("note RT command"),
              (std::vector<std::string>{"note RT command not sent whole: 1 of 2 bytes went out"}));
}

uint64_t intervalEmptyReads(const RunRecord& record)
{
    uint64_t sum = 0;
    for (const IntervalRecord& i : record.intervals)
        sum += i.emptyReads;
    return sum;
}

// An answer cut off by the port's going away is neither received nor dropped, but its empty reads
// happened: they are in the table and the run's sum, and so in the interval they fell in.
TEST(RequestLoopOutage, TheEmptyReadsOfACutOffAnswerAreInAnInterval)
{
    RunParts parts(2, 4);
    parts.params.sampleCount = 2;
    parts.settings.reopen = true;
    parts.settings.intervalMs = 60000;
    // Answer 0: a byte, two empty reads and two errors (dropped). Answer 1: an empty read and two
    // errors, which make a budget of errors since the last byte: the port is gone. Back, answer 1
    // comes whole.
    parts.port.script = {1, 0, 0, -1, -1, 0, -1, -1, 1, 1};
    std::vector<uint32_t> table(2, 0);
    AnswerBuffers buffers{std::vector<char>(answerBufferMinimum), table};
    LineErrorTally tally;
    EXPECT_EQ(RequestLoop(parts.run, buffers, tally).run(), RunEnd::Completed);
    ASSERT_EQ(parts.record.outages.size(), 1u);
    const TestResult& r = parts.record.result;
    EXPECT_EQ(r.receivedPacketCount + r.droppedPacketCount, 2u);
    EXPECT_EQ(r.emptyReadSum, table[0] + table[1]);
    EXPECT_EQ(r.emptyReadSum, 3u);
    EXPECT_EQ(intervalEmptyReads(parts.record), r.emptyReadSum);
}
} // namespace
