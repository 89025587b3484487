#include "app/run/EmptyReadWait.h"

#include "tests/app/run/RunParts.h"

#include <gtest/gtest.h>

namespace
{
struct WaitCase
{
    const char* name;
    RunReader reader;
    std::vector<int> waits;  // what the prompt reader's waits give, in turn
    std::vector<bool> empty; // what each silence() says
    int waited;              // the waits it asked for
};

class EmptyReadWaitTest : public ::testing::TestWithParam<WaitCase>
{
};

TEST_P(EmptyReadWaitTest, SaysWhetherTheTimePassedWithNoByte)
{
    const WaitCase& c = GetParam();
    RunParts parts;
    parts.settings.reader = c.reader;
    int waited = 0;
    parts.settings.waitForInput = [&](unsigned int ms, unsigned int bytes)
    {
        EXPECT_EQ(ms, 1u);
        EXPECT_EQ(bytes, 3u);
        return waited < static_cast<int>(c.waits.size()) ? c.waits[waited++] : 0;
    };
    EmptyReadWait wait(parts.settings, parts.port);
    int told = 0;
    wait.everyEmptyRead([&] { ++told; });
    std::vector<bool> empty;
    for (std::size_t i = 0; i < c.empty.size(); ++i)
        empty.push_back(wait.silence(3));
    EXPECT_EQ(empty, c.empty);
    EXPECT_EQ(waited, c.waited);
    EXPECT_EQ(told, static_cast<int>(c.empty.size())); // every silence is the run's time going on
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EmptyReadWaitTest,
    ::testing::Values(
        // The sleeping reader sleeps its 1 ms every time and asks nothing.
        WaitCase{"SleepingReader", RunReader::Sleep, {1, 1}, {true, true}, 0},
        WaitCase{"PromptReaderNothingCame", RunReader::Prompt, {0, 0}, {true, true}, 2},
        // A wait that said a byte was there where the read found none is not trusted twice in a row.
        WaitCase{"PromiseNotTrustedTwice", RunReader::Prompt, {1, 1, 1}, {false, true, false}, 2},
        WaitCase{"FailedWaitSleepsInstead", RunReader::Prompt, {-1}, {true}, 1}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });
} // namespace
