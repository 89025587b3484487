/*
 * Gives ProgressLine made-up answers and run ends, and compares what reaches its output stream.
 * Two tests write to a temporary file, to see the exact text or that there is none; the third uses
 * a device that refuses every write. Each test opens its stream and closes it itself, after its
 * last use of the line.
 */
#include "app/run/ProgressLine.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
AnswerOutcome outcome(uint32_t emptyBeforeFirst)
{
    AnswerOutcome a;
    a.received = 9;
    a.emptyBeforeFirst = emptyBeforeFirst;
    return a;
}

TEST(ProgressLineTest, OneLinePerAnswerAndANewLineOnceTheRunTookPlace)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressLine line(out);
    // 200 doesn't fit a signed char and is stored as -56 there, so the expected TPS of 200 also
    // shows that the byte is read as unsigned.
    const char bytes[answerBufferMinimum] = {7, 1, 2, 3, 4, 5, 6, 7, static_cast<char>(200)};
    const AnswerOutcome a = outcome(3);
    line.answerEnded({41, a, false, 0, bytes});
    TestParams params;
    RunRecord record;
    record.end = RunEnd::Completed;
    const LinkFigures link;
    line.runEnded({params, record, link});
    // A stream that was written to must be repositioned before it is read.
    std::rewind(out);
    char text[256] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, n),
              "PACKET:         41 | SECL:   7 | TPS: 200 | EMPTY READ AFTER WRITE: 3\r\n");
    EXPECT_FALSE(line.lost());
}

TEST(ProgressLineTest, ARunThatDidNotTakePlaceEndsNoLine)
{
    std::FILE* out = std::tmpfile();
    ProgressLine line(out);
    TestParams params;
    RunRecord record;
    record.end = RunEnd::PortNotOpened;
    const LinkFigures link;
    line.runEnded({params, record, link});
    // The position counts buffered output too, so 0 means nothing was written, even without a
    // flush.
    EXPECT_EQ(std::ftell(out), 0L);
    std::fclose(out);
}

#ifndef _WIN32
TEST(ProgressLineTest, AnOutputThatStopsTakingLinesIsSaidOnceAndTheRunGoesOn)
{
    // This device opens normally and fails at the actual write, so the loss shows only once a line
    // leaves the stream's buffer.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    const LogCapture log;
    ProgressLine line(full);
    const char bytes[answerBufferMinimum] = {};
    const AnswerOutcome a = outcome(0);
    for (uint32_t i = 0; i < 3; ++i)
        line.answerEnded({i, a, false, 0, bytes});
    EXPECT_TRUE(line.lost());
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{"Cannot write standard output: No space left on device; "
                                        "the run goes on without progress lines"}));
    std::fclose(full);
}
#endif
} // namespace
