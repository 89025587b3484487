#include "app/run/StepKeeper.h"

#include "app/run/EmptyReadWait.h"
#include "tests/app/run/RunParts.h"

#include <gtest/gtest.h>

namespace
{
struct StepCase
{
    const char* name;
    bool resync;
    std::vector<int> script;  // the reads before request 1
    AnswerOutcome lastAnswer; // how request 0's answer ended
    StepCounts expected;
};

class StepKeeperTest : public ::testing::TestWithParam<StepCase>
{
};

AnswerOutcome droppedAfter(uint32_t received, uint32_t emptyReads)
{
    AnswerOutcome a;
    a.received = received;
    a.emptyReads = emptyReads;
    a.dropped = true;
    return a;
}

AnswerOutcome whole()
{
    AnswerOutcome a;
    a.received = 4;
    return a;
}

StepCounts counts(uint32_t outOfStep, uint32_t discarded, uint32_t late, uint32_t budgetForLate,
                  uint32_t quiet)
{
    StepCounts c;
    c.outOfStep = outOfStep;
    c.discardedBytes = discarded;
    c.lateAnswers = late;
    c.budgetForLate = budgetForLate;
    c.quietEmptyReads = quiet;
    return c;
}

TEST_P(StepKeeperTest, PutsTheLineInStepBeforeARequest)
{
    const StepCase& c = GetParam();
    RunParts parts(4, 2);
    parts.settings.resync = c.resync;
    parts.port.script = c.script;
    EmptyReadWait wait(parts.settings, parts.port);
    StepKeeper step(parts.run, wait);
    step.answerEnded(c.lastAnswer);
    step.beforeRequest(1);
    const StepCounts& got = parts.record.step;
    EXPECT_EQ(got.outOfStep, c.expected.outOfStep);
    EXPECT_EQ(got.discardedBytes, c.expected.discardedBytes);
    EXPECT_EQ(got.lateAnswers, c.expected.lateAnswers);
    // The advice is reckoned from the silences' time as well as their count: a busy machine's longer
    // empty reads can only raise it above what the count gives.
    if (c.expected.budgetForLate == 0)
        EXPECT_EQ(got.budgetForLate, 0u);
    else
        EXPECT_GE(got.budgetForLate, c.expected.budgetForLate);
    EXPECT_EQ(got.quietEmptyReads, c.expected.quietEmptyReads);
    EXPECT_EQ(got.unquietWaits, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepKeeperTest,
    ::testing::Values(
        // Without resync a port that is no serial port cannot be looked at without reading: nothing counted.
        StepCase{"WithoutResyncNothingIsRead", false, {1, 1}, whole(), counts(0, 0, 0, 0, 0)},
        StepCase{"InStepReadsOnce", true, {0}, whole(), counts(0, 0, 0, 0, 0)},
        // Junk waiting: set aside, and the line let fall silent for a budget of empty reads.
        StepCase{"JunkWaitingIsSetAside", true, {1, 1, 1, 0, 0}, whole(), counts(1, 3, 0, 0, 2)},
        // The dropped answer's missing 3 bytes come during the wait: it came late, whole, and a budget of
        // 8 spent + 1 empty read + 1 would have kept it; with a tenth more and one as the margin, 12.
        StepCase{"DroppedAnswerThatCameLate",
                 true,
                 {0, 1, 1, 1, 0, 0},
                 droppedAfter(1, 8),
                 counts(1, 3, 1, 12, 3)},
        StepCase{"DroppedAnswerThatNeverCame", true, {0, 0}, droppedAfter(1, 8), counts(0, 0, 0, 0, 2)}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST(StepKeeperFlood, AWaitThatReachesItsBoundSaysSoOnceAndGoesOn)
{
    RunParts parts(4, 2);
    parts.settings.resync = true;
    parts.port.after = 1; // the device never stops sending
    EmptyReadWait wait(parts.settings, parts.port);
    StepKeeper step(parts.run, wait);
    step.beforeRequest(0);
    step.beforeRequest(1);
    EXPECT_EQ(parts.record.step.unquietWaits, 2u);
    EXPECT_EQ(parts.record.step.outOfStep, 2u);
    const std::vector<std::string> notes = parts.events.starting("note The line did not fall silent");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("note The line did not fall silent before request 0: ", 0), 0u) << notes[0];
}

TEST(StepKeeperBound, GrowsWithTheBudgetAndTheWireTime)
{
    TestParams params;
    params.realtimeLength = 64;
    params.realtimeCommand = "D";
    const auto ms = [](RunClock::duration d)
    { return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0; };
    // 3 ms per quiet read, twice the exchange's wire time (65 bytes of 10 bits at 19200 baud), 20 ms.
    EXPECT_NEAR(ms(StepKeeper::waitBound(params, 19200, 64)), 3 * 64 + 2 * 650 * 1000.0 / 19200 + 20, 0.01);
    EXPECT_NEAR(ms(StepKeeper::waitBound(params, 0, 1)), 23.0, 0.01);
    // The budget's share stops at 10,000 reads.
    EXPECT_NEAR(ms(StepKeeper::waitBound(params, 0, 50000)), 30020.0, 0.01);
}
} // namespace
