#include "app/dialogue/Dialogue.h"
#include "tests/app/ExpectParams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace
{
// The bytes of a literal, NULs included, without the one that ends it.
template <std::size_t N> std::string bytesOf(const char (&text)[N])
{
    return std::string(text, N - 1);
}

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
    uint32_t value;   // when parsed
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
    ::testing::Values(NumberCase{"42\nnext\n", true, 42, "next\n"},
                      NumberCase{"\nnext\n", false, 0, "next\n"},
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
                      NumberCase{"7", true, 7, ""}, NumberCase{"", false, 0, ""},
                      // A carriage return before the line feed (or at the end of input) is part of the
                      // line end; anywhere else it is a character of the answer.
                      NumberCase{"10\r\nnext\n", true, 10, "next\n"}, NumberCase{"10\r", true, 10, ""},
                      NumberCase{"00000000000042\r\nnext\n", true, 42, "next\n"},
                      NumberCase{"1\r0\n", false, 0, ""}, NumberCase{"10\r\r\n", false, 0, ""}));

TEST(AskTestParamsTest, PromptsInOrderAndTakesAnswers)
{
    File in = inputOf("/dev/ttyUSB0 \n25\nAB%s\n128\n10\n200\n");
    File out(std::tmpfile());
    TestParams params;
    askTestParams(params, in.get(), out.get());
    EXPECT_EQ(contentOf(out.get()),
              "Com port [COM3]: Sample count [1000]: RT command [D]: RT bytes[64]: "
              "Time after sending RT command (mS)[0]: Timeout for each packet (mS)[64]: ");
    // A trailing blank is part of the port name.
    expectParams(params, "/dev/ttyUSB0 ", 25, "AB%s", 128, 10, 200);
}

// Answers piped from a file with Windows line ends: the carriage returns are not part of the values.
TEST(AskTestParamsTest, WindowsLineEndsAreLineEnds)
{
    File in = inputOf("/dev/pts/1\r\n25\r\nD\r\n\r\n10\r\n200\r");
    File out(std::tmpfile());
    TestParams params;
    askTestParams(params, in.get(), out.get());
    expectParams(params, "/dev/pts/1", 25, "D", 64, 10, 200);
}

TEST(AskTestParamsTest, EmptyLinesAndEndOfInputGiveTheDefaults)
{
    for (const char* text : {"\n\n\n\n\n\n", "", "\n\n"})
    {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        File in = inputOf(text);
        File out(std::tmpfile());
        TestParams params;
        params.sampleCount = params.interWriteDelay = params.readByteTimeout = params.realtimeLength = 5;
        askTestParams(params, in.get(), out.get());
        expectParams(params, "COM3", 1000, "D", 64, 0, 64);
    }
}

TEST(AskTestParamsTest, OverLongAnswerDoesNotFeedTheLaterPromptsOrTheFinalWait)
{
    File in = inputOf("p\n12345678901234567890\nC\n8\n1\n2\nENTER\n");
    File out(std::tmpfile());
    TestParams params;
    askTestParams(params, in.get(), out.get());
    expectParams(params, "p", 1000, "C", 8, 1, 2);
    EXPECT_EQ(rest(in.get()), "ENTER\n");
}

// Answers saved with a byte-order mark: a UTF-8 one is skipped, UTF-16 text is refused after the first
// prompt; input without a mark, including first bytes that only begin like one, is read as it always was.
TEST(AskTestParamsTest, AByteOrderMarkAtTheStartOfTheAnswers)
{
    const struct
    {
        const char* what;
        std::string input;
        bool taken;
        std::string port; // when taken
        uint32_t count;
    } cases[] = {
        {"a UTF-8 mark",
         "\xEF\xBB\xBF"
         "COM5\r\n25\r\n",
         true, "COM5", 25},
        {"a UTF-8 mark before an empty answer", "\xEF\xBB\xBF\n7\n", true, "COM3", 7},
        {"a UTF-8 mark alone", "\xEF\xBB\xBF", true, "COM3", 1000},
        {"no mark", "/dev/ttyUSB0\n3\n", true, "/dev/ttyUSB0", 3},
        {"the mark's first bytes only",
         "\xEF\xBB"
         "x\n3\n",
         true,
         "\xEF\xBB"
         "x",
         3},
        {"a mark later in the line", "p\xEF\xBB\xBF\n3\n", true, "p\xEF\xBB\xBF", 3},
        {"UTF-8 text beginning like the mark", "\xEF\xBC\x90\n3\n", true, "\xEF\xBC\x90", 3},
        {"a lone FF",
         "\xFF"
         "a\n3\n",
         true,
         "\xFF"
         "a",
         3},
        {"an input of one FE", "\xFE", true, "\xFE", 1000},
        {"UTF-16 little-endian",
         bytesOf("\xFF\xFE"
                 "C\0O\0M\0"
                 "5\0\r\0\n\0"),
         false, "", 0},
        {"UTF-16 big-endian",
         bytesOf("\xFE\xFF\0C\0O\0M\0"
                 "5\0\n"),
         false, "", 0},
        // Without a mark: ASCII in UTF-16 has a NUL in every other byte.
        {"UTF-16 little-endian without a mark",
         bytesOf("C\0O\0M\0"
                 "5\0\r\0\n\0"),
         false, "", 0},
        {"UTF-16 big-endian without a mark",
         bytesOf("\0C\0O\0M\0"
                 "5\0\n"),
         false, "", 0},
        {"UTF-16 of an empty answer", bytesOf("\r\0\n\0"), false, "", 0},
        {"an empty answer", "\n7\n", true, "COM3", 7},
        {"a one-letter port", "P\n7\n", true, "P", 7},
    };
    for (const auto& c : cases)
    {
        File in = inputOf(c.input);
        File out(std::tmpfile());
        TestParams params;
        EXPECT_EQ(askTestParams(params, in.get(), out.get()), c.taken) << c.what;
        if (c.taken)
        {
            EXPECT_EQ(params.port, c.port) << c.what;
            EXPECT_EQ(params.sampleCount, c.count) << c.what;
        }
        else
            EXPECT_EQ(contentOf(out.get()), "Com port [COM3]: ") << c.what;
    }
}
