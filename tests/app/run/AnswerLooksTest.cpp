#include "app/run/AnswerLooks.h"

#include "app/run/AnswerClock.h"
#include "app/run/PortWatch.h"
#include "tests/app/run/RunParts.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace
{
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A line whose bytes arrive at given moments after it starts, on the run's clock, read as a serial port
// gives them: a read takes what has arrived, a wait for count bytes sleeps until they are there or its
// time is up and gives what is there.
class TimedLine : public StrictCommunication
{
public:
    std::vector<RunClock::duration> arrivals;
    bool readsFail = false;
    int waits = 0;
    int reads = 0;

    void starts() { start = RunClock::now(); }
    int read(char* buffer, int count) override
    {
        ++reads;
        if (readsFail)
            return -1;
        const int n = std::min<int>(count, arrived() - taken);
        for (int i = 0; i < n; ++i)
            buffer[i] = static_cast<char>(taken + i);
        taken += n;
        return n;
    }
    int waitForBytes(unsigned int count, unsigned int timeoutUs)
    {
        ++waits;
        if (readsFail)
            return 1;
        RunClock::time_point until = RunClock::now() + microseconds(timeoutUs);
        const std::size_t last = static_cast<std::size_t>(taken) + std::max(count, 1u) - 1;
        if (last < arrivals.size())
            until = std::min(until, start + arrivals[last]);
        // A system's sleep may end early (a short one on Windows does): the wait lasts its time regardless.
        while (RunClock::now() < until)
            std::this_thread::sleep_for(std::min<RunClock::duration>(until - RunClock::now(), microseconds(100)));
        return arrived() - taken;
    }

private:
    int arrived() const
    {
        const RunClock::duration now = RunClock::now() - start;
        return static_cast<int>(std::upper_bound(arrivals.begin(), arrivals.end(), now) - arrivals.begin());
    }
    RunClock::time_point start;
    int taken = 0;
};

// Bytes from..from+count at the line's rate, the first at first.
void paced(std::vector<RunClock::duration>& to, RunClock::duration first, int count, int baud, bool atOnce)
{
    const std::chrono::nanoseconds byte(atOnce ? 0 : 10000000000LL / baud);
    for (int i = 0; i < count; ++i)
        to.push_back(first + byte * i);
}

struct Line
{
    const char* name = "";
    int baud = 0;
    uint32_t length = 0;
    uint32_t budget = 0;
    // The answer: runs of bytes (count, ms after the start of the first) paced at the line's rate, or
    // each run's bytes all at once (an adapter that hands on what it held).
    std::vector<std::pair<int, double>> runs;
    bool heldBack = false;
};

struct Read
{
    AnswerOutcome answer;
    std::vector<uint32_t> table;
    int waits = 0;
    int reads = 0;
};

Read readOne(const Line& c, bool readsFail = false)
{
    RunParts parts(c.length, c.budget);
    parts.settings.baudRate = c.baud;
    TimedLine line;
    line.readsFail = readsFail;
    for (const auto& run : c.runs)
        paced(line.arrivals, std::chrono::duration_cast<RunClock::duration>(
                                 std::chrono::duration<double, std::milli>(run.second)),
              run.first, c.baud, c.heldBack);
    RunContext run{parts.params, parts.settings, line, parts.listeners, parts.record, RunClock::now()};
    PortWatch watch(run);
    AnswerLooks looks(run, watch, [&](unsigned int count, unsigned int us) { return line.waitForBytes(count, us); });
    Read r;
    r.table.assign(c.length, 0);
    AnswerBuffers buffers{std::vector<char>(std::max<uint32_t>(c.length, answerBufferMinimum)), r.table};
    AnswerClock clock;
    clock.requestStarts();
    line.starts();
    r.answer = looks.read(buffers, &clock);
    r.waits = line.waits;
    r.reads = line.reads;
    return r;
}

uint32_t sumOf(const std::vector<uint32_t>& table)
{
    return std::accumulate(table.begin(), table.end(), 0u);
}

// An answer that flows in at the line's rate is read whole in a few looks, with no empty read: a wait per
// few bytes, never one per byte.
TEST(AnswerLooksTest, AFlowingAnswerTakesAFewLooksAndNoEmptyRead)
{
    for (const int baud : {19200, 115200})
    {
        // A busy machine's late wake finds bytes that look held back and counts its lateness as the line's
        // silence (before the first byte, and after it where the bytes then seem to come in chunks), so
        // one of a few reads needs to be without; every read takes the answer whole in a few looks.
        bool none = false;
        for (int attempt = 0; attempt < 5 && !none; ++attempt)
        {
            const Read r = readOne({"flowing", baud, 64, 64, {{64, 0.5}}});
            EXPECT_EQ(r.answer.received, 64u) << baud;
            EXPECT_FALSE(r.answer.dropped) << baud;
            EXPECT_EQ(sumOf(r.table), r.answer.emptyReads) << baud;
            EXPECT_LE(r.waits, 10) << baud;
            EXPECT_LE(r.reads, 10) << baud;
            none = r.answer.emptyReads == 0;
        }
        EXPECT_TRUE(none) << baud;
    }
}

struct SilenceCase
{
    const char* name = "";
    Line line;
    // Where the silences were, and how long (ms): each position's count lies within [ms - 4, ms + 5] (a
    // wake that comes late on a busy machine adds its lateness to the silence), and no other position has
    // any.
    std::vector<std::pair<uint32_t, double>> silences;
};

class AnswerLooksSilence : public ::testing::TestWithParam<SilenceCase>
{
};

// A silence is counted in whole milliseconds at the byte position that was awaited while it lasted,
// wherever the looks fell: before the first byte, a pause in mid-answer that outlasts a look, and bytes
// handed on in chunks, each after a silence.
TEST_P(AnswerLooksSilence, CountsEachSilenceAtItsPosition)
{
    const SilenceCase& c = GetParam();
    // Whatever the load, the empty reads fall only where the line was silent. Each silence's own count is
    // exact within a few milliseconds where the reader woke on time: a late wake after bytes that came at
    // once moves milliseconds from one silence to the next, so one of a few reads needs to be so.
    bool precise = false;
    std::string counts;
    for (int attempt = 0; attempt < 3 && !precise; ++attempt)
    {
        const Read r = readOne(c.line);
        EXPECT_EQ(r.answer.received, c.line.length);
        EXPECT_FALSE(r.answer.dropped);
        std::vector<uint32_t> elsewhere = r.table;
        precise = true;
        counts += attempt == 0 ? "" : "; ";
        for (const auto& s : c.silences)
        {
            const uint32_t n = r.table.at(s.first);
            precise = precise && n + 4.0 >= s.second && n <= s.second + 5.0;
            counts += std::to_string(n) + " at " + std::to_string(s.first) + " ";
            elsewhere[s.first] = 0;
        }
        EXPECT_EQ(sumOf(elsewhere), 0u) << "no empty read where the line flowed";
        EXPECT_EQ(sumOf(r.table), r.answer.emptyReads);
        EXPECT_EQ(r.answer.emptyBeforeFirst, r.table[0]);
    }
    EXPECT_TRUE(precise) << counts;
}

// At 19200 a byte takes 0.52 ms, at 115200 0.087 ms.
std::vector<SilenceCase> silenceCases()
{
    std::vector<SilenceCase> cases(4);
    cases[0].name = "BeforeTheFirstByte";
    cases[0].line = {"", 115200, 64, 64, {{64, 12.0}}};
    cases[0].silences = {{0, 12.0}};
    cases[1].name = "PauseInMidAnswer";
    cases[1].line = {"", 19200, 64, 64, {{32, 0.0}, {32, 16.7 + 20.0}}};
    cases[1].silences = {{32, 20.0}};
    cases[2].name = "PauseAtTheFastRate";
    cases[2].line = {"", 115200, 64, 64, {{20, 0.0}, {44, 1.74 + 8.0}}};
    cases[2].silences = {{20, 8.0}};
    cases[3].name = "ChunksAfterSilences";
    cases[3].line = {"", 115200, 64, 64, {{16, 9.0}, {16, 19.0}, {16, 29.0}, {16, 39.0}}, true};
    cases[3].silences = {{0, 9.0}, {16, 10.0}, {32, 10.0}, {48, 10.0}};
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, AnswerLooksSilence, ::testing::ValuesIn(silenceCases()),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

// The budget ends an answer that does not come at exactly its count of empty reads, all awaiting byte 0,
// in a few waits rather than one per millisecond.
TEST(AnswerLooksTest, ASilentLineSpendsTheBudgetInAFewWaits)
{
    const Read r = readOne({"silent", 115200, 64, 25, {}});
    EXPECT_TRUE(r.answer.dropped);
    EXPECT_EQ(r.answer.received, 0u);
    EXPECT_EQ(r.answer.emptyReads, 25u);
    EXPECT_EQ(r.table[0], 25u);
    EXPECT_EQ(r.answer.emptyBeforeFirst, 25u);
    EXPECT_LE(r.waits, 6);
}

// Reads that fail spend the budget as errors, not as empty reads, and end the answer dropped.
TEST(AnswerLooksTest, FailingReadsSpendTheBudgetAsErrors)
{
    const Read r = readOne({"failing", 115200, 8, 5, {{8, 0.0}}}, true);
    EXPECT_TRUE(r.answer.dropped);
    EXPECT_EQ(r.answer.errors, 5u);
    EXPECT_EQ(r.answer.emptyReads, 0u);
    EXPECT_EQ(r.answer.received, 0u);
}
} // namespace
