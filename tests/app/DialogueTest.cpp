#include "app/Dialogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace
{
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A stream holding text, for the dialogue to read.
File inputOf(const std::string& text)
{
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return File(f);
}

std::string contentOf(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
        text.push_back(static_cast<char>(c));
    return text;
}

std::string rest(std::FILE* f)
{
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
        text.push_back(static_cast<char>(c));
    return text;
}
} // namespace

struct NumberCase
{
    const char* input;
    bool parsed;
    uint32_t value; // when parsed
    const char* left; // what the next read finds
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(c.input));
}

class ReadNumberTest : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(ReadNumberTest, ParsesOneLineAndLeavesTheNext)
{
    const NumberCase& c = GetParam();
    File in = inputOf(c.input);
    uint32_t field = 777;
    EXPECT_EQ(readNumber(field, 16, in.get()), c.parsed) << c.input;
    EXPECT_EQ(field, c.parsed ? c.value : 777u) << c.input;
    EXPECT_EQ(rest(in.get()), c.left) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadNumberTest,
    ::testing::Values(NumberCase{"42\nnext\n", true, 42, "next\n"}, NumberCase{"\nnext\n", false, 0, "next\n"},
                      NumberCase{"12x\nnext\n", false, 0, "next\n"}, NumberCase{"x12\n", false, 0, ""},
                      NumberCase{"4294967295\n", true, 4294967295u, ""},
                      // unsigned long has 64 bits: these parse but must not wrap into the field.
                      NumberCase{"4294967296\n", false, 0, ""}, NumberCase{"-1\n", false, 0, ""},
                      NumberCase{"99999999999999\n", false, 0, ""},
                      // Exactly 15 characters are read whole, line end included.
                      NumberCase{"000000000000042\nnext\n", true, 42, "next\n"},
                      // A longer line: its first 15 characters are the answer, the rest is dropped.
                      NumberCase{"0000000000000012345\nnext\n", true, 1, "next\n"},
                      NumberCase{"1234567890123456789\nnext\n", false, 0, "next\n"},
                      NumberCase{"7", true, 7, ""}, NumberCase{"", false, 0, ""}));

TEST(AskTestParamsTest, PromptsInOrderAndTakesAnswers)
{
    File in = inputOf("/dev/ttyUSB0 \n25\nAB%s\n128\n10\n200\n");
    File out(std::tmpfile());
    TestParams params;
    askTestParams(params, in.get(), out.get());
    EXPECT_EQ(contentOf(out.get()), "Com port [COM3]: Sample count [1000]: RT command [D]: RT bytes[64]: "
                                    "Time after sending RT command (mS)[0]: Timeout for each packet (mS)[64]: ");
    // A trailing blank is part of the port name.
    EXPECT_EQ(params.port, "/dev/ttyUSB0 ");
    EXPECT_EQ(params.sampleCount, 25u);
    EXPECT_EQ(params.realtimeCommand, "AB%s");
    EXPECT_EQ(params.realtimeLength, 128u);
    EXPECT_EQ(params.interWriteDelay, 10u);
    EXPECT_EQ(params.readByteTimeout, 200u);
}

TEST(AskTestParamsTest, EmptyLinesAndEndOfInputGiveTheDefaults)
{
    for (const char* text : {"\n\n\n\n\n\n", "", "\n\n"})
    {
        File in = inputOf(text);
        File out(std::tmpfile());
        TestParams params;
        params.sampleCount = params.interWriteDelay = params.readByteTimeout = params.realtimeLength = 5;
        askTestParams(params, in.get(), out.get());
        EXPECT_EQ(params.port, "COM3");
        EXPECT_EQ(params.sampleCount, 1000u);
        EXPECT_EQ(params.realtimeCommand, "D");
        EXPECT_EQ(params.realtimeLength, 64u);
        EXPECT_EQ(params.interWriteDelay, 0u);
        EXPECT_EQ(params.readByteTimeout, 64u);
    }
}

TEST(AskTestParamsTest, OverLongAnswerDoesNotFeedTheLaterPromptsOrTheFinalWait)
{
    File in = inputOf("p\n12345678901234567890\nC\n8\n1\n2\nENTER\n");
    File out(std::tmpfile());
    TestParams params;
    askTestParams(params, in.get(), out.get());
    EXPECT_EQ(params.sampleCount, 1000u);
    EXPECT_EQ(params.realtimeCommand, "C");
    EXPECT_EQ(params.realtimeLength, 8u);
    EXPECT_EQ(params.interWriteDelay, 1u);
    EXPECT_EQ(params.readByteTimeout, 2u);
    EXPECT_EQ(rest(in.get()), "ENTER\n");
}
