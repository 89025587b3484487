#include "app/run/AnswerReader.h"

#include "app/run/AnswerClock.h"
#include "app/run/EmptyReadWait.h"
#include "app/run/PortWatch.h"
#include "tests/app/run/RunParts.h"

#include <gtest/gtest.h>

namespace
{
struct ReaderCase
{
    const char* name;
    uint32_t length;
    uint32_t budget;
    std::vector<int> script;
    int after;
    // What the answer gives.
    uint32_t received;
    uint32_t emptyReads;
    uint32_t emptyBeforeFirst;
    uint32_t errors;
    bool dropped;
    int reads; // the reads it took
};

class AnswerReaderTest : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(AnswerReaderTest, ReadsOneAnswerAsItsReadsGo)
{
    const ReaderCase& c = GetParam();
    RunParts parts(c.length, c.budget);
    parts.port.script = c.script;
    parts.port.after = c.after;
    // A reader that never ends by itself is stopped at the 10,000th read, and the case then fails on its
    // count of reads.
    parts.port.stopAfterReads = 10000;
    std::vector<uint32_t> table;
    AnswerBuffers buffers{std::vector<char>(std::max<uint32_t>(c.length, answerBufferMinimum)), table};
    table.assign(c.length, 0);
    EmptyReadWait wait(parts.settings, parts.port);
    PortWatch watch(parts.run);
    AnswerReader reader(parts.run, wait, watch);
    const AnswerOutcome a = reader.read(buffers, nullptr);
    EXPECT_EQ(a.received, c.received);
    EXPECT_EQ(a.emptyReads, c.emptyReads);
    EXPECT_EQ(a.emptyBeforeFirst, c.emptyBeforeFirst);
    EXPECT_EQ(a.errors, c.errors);
    EXPECT_EQ(a.dropped, c.dropped);
    EXPECT_EQ(parts.port.reads, c.reads);
    // The table has every empty read at the position that was awaited.
    uint32_t sum = 0;
    for (uint32_t n : table)
        sum += n;
    EXPECT_EQ(sum, c.emptyReads);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, AnswerReaderTest,
    ::testing::Values(
        ReaderCase{"Whole", 4, 8, {1, 1, 1, 1}, 0, 4, 0, 0, 0, false, 4},
        ReaderCase{"EmptyReadsBeforeAndBetween", 3, 8, {0, 0, 1, 0, 1, 1}, 0, 3, 3, 2, 0, false, 6},
        ReaderCase{"BudgetOfEmptyReadsSpent", 4, 3, {1, 0, 0, 0}, 0, 1, 3, 0, 0, true, 4},
        // With a budget of 0 even a byte ends the answer, dropped, as the dialogue's loop always did.
        ReaderCase{"BudgetOfZero", 4, 0, {1, 1, 1, 1}, 0, 1, 0, 0, 0, true, 1},
        // Errors spend the budget like empty reads, without being counted as empty reads.
        ReaderCase{"ErrorsSpendTheBudget", 4, 3, {1, -1, 0, -1}, 0, 1, 1, 0, 2, true, 4},
        // A result the port does not define ends the answer at once, an error: it used to spin.
        ReaderCase{"UndefinedResultEndsTheAnswer", 4, 8, {1, -2}, -2, 1, 0, 0, 1, true, 2},
        ReaderCase{"UndefinedResultBelowThat", 4, 8, {}, -7, 0, 0, 0, 1, true, 1},
        ReaderCase{"LengthZeroReadsNothing", 0, 8, {}, 1, 0, 0, 0, 0, false, 0}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

TEST(AnswerReaderUndefined, SaysOnceThatTheResultIsUndefinedAndCountsItAsAnError)
{
    RunParts parts;
    parts.port.after = -2;
    std::vector<uint32_t> table(4, 0);
    AnswerBuffers buffers{std::vector<char>(answerBufferMinimum), table};
    EmptyReadWait wait(parts.settings, parts.port);
    PortWatch watch(parts.run);
    AnswerReader reader(parts.run, wait, watch);
    reader.read(buffers, nullptr);
    reader.read(buffers, nullptr);
    EXPECT_EQ(
        parts.events.starting("failure"),
        (std::vector<std::string>{
            "failure Serial port read gave -2, a result it does not define: the answer ends as an error"}));
    EXPECT_FALSE(watch.gone()); // two errors of a budget of 8
}

TEST(AnswerReaderClock, TimesTheAnswerFromTheRequestToItsLastByte)
{
    RunParts parts;
    parts.port.script = {1, 0, 0, 1, 1, 1};
    std::vector<uint32_t> table(4, 0);
    AnswerBuffers buffers{std::vector<char>(answerBufferMinimum), table};
    EmptyReadWait wait(parts.settings, parts.port);
    PortWatch watch(parts.run);
    AnswerReader reader(parts.run, wait, watch);
    AnswerClock clock;
    clock.requestStarts();
    const AnswerOutcome a = reader.read(buffers, &clock);
    ASSERT_FALSE(a.dropped);
    // Two empty reads of the sleeping reader (1 ms each, at least) came after the first byte.
    EXPECT_GE(clock.answerUs(), 2000u);
    AnswerTimes times;
    clock.addTo(times);
    EXPECT_EQ(times.summary().count, 1u);
    EXPECT_EQ(times.summary().gapPosition, 1u); // the gap came before byte 1
}
} // namespace
