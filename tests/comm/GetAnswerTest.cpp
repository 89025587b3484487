#include "comm/CommunicationBase.h"
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "tests/support/LogCapture.h"
#ifndef _WIN32
#include "tests/support/PtyDevice.h"
#endif
#include "tests/support/StrictCommunication.h"

#include <wx/string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// One scripted readFull: the bytes it puts in the buffer and the count it returns.
struct Read
{
    std::vector<unsigned char> bytes;
    int result;
};

Read bytesRead(const std::vector<unsigned char>& bytes)
{
    return Read{bytes, static_cast<int>(bytes.size())};
}

Read textRead(const std::string& text)
{
    return bytesRead(std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> byteRange(int from, int to)
{
    std::vector<unsigned char> out;
    for (int b = from; b <= to; ++b)
        out.push_back(static_cast<unsigned char>(b));
    return out;
}

// The interface itself as the unit: records every call getAnswer makes and plays scripted reads; any
// other operation fails the test.
class RecordingComm : public StrictCommunication
{
public:
    struct ReadCall
    {
        long offset; // from the start of receiveBuffer
        unsigned count;
        int attempts;
    };

    std::vector<Read> script; // one per readFull; past its end a read brings nothing
    std::vector<std::string> calls;
    std::string written;
    std::vector<ReadCall> reads;

    const unsigned char* buffer() const { return receiveBuffer; }

    int clearReadBuffer() override
    {
        calls.push_back("clearReadBuffer");
        return 0;
    }
    int writeTimed(const char* buffer, int count) override
    {
        calls.push_back("writeTimed");
        written.append(buffer, count);
        return count;
    }
    int readFull(char* buffer, unsigned count, int attempts) override
    {
        calls.push_back("readFull");
        reads.push_back(
            {static_cast<long>(buffer - reinterpret_cast<char*>(receiveBuffer)), count, attempts});
        const Read r = reads.size() <= script.size() ? script[reads.size() - 1] : Read{{}, 0};
        // Never more than asked, so a wrong count shows as a short answer rather than an overrun here.
        if (!r.bytes.empty())
            std::memcpy(buffer, r.bytes.data(), std::min<std::size_t>(r.bytes.size(), count));
        return r.result;
    }
};

const char* const lenLinePrefix = "CommunicationBase::getAnswer() len:";

std::string lenLine(int n)
{
    return lenLinePrefix + std::to_string(n);
}

const char* const byteLinePrefix = "CommunicationBase::getAnswer(): ";

struct Case
{
    const char* name;
    int expectedLength;
    int minimumLength;
    int attempts;
    std::vector<Read> script;
    bool result;
    std::vector<unsigned char> answer; // byte codes of the answer text; unused when "INVALID"
    bool invalid;
    std::vector<std::string> log;
    unsigned askedCount; // the count every readFull must be given
};

std::vector<Case> cases()
{
    std::vector<unsigned char> bytes26 = byteRange('a', 'a' + 25);
    bytes26[24] = 0x0A;
    bytes26[25] = 0xFF;
    const std::vector<unsigned char> high = byteRange(0x80, 0xFF);
    const std::vector<unsigned char> all = byteRange(0x00, 0xFF);

    // clang-format off
    return {
        // name, expectedLength, minimumLength, attempts, reads, result, answer bytes, "INVALID", log, asked count
        {"three short tries", 8, 4, 3, {textRead("ab"), textRead("cd"), textRead("ef")},
         false, {}, true, {lenLine(2), lenLine(2), lenLine(2)}, 8},
        // The answer holds the second try's bytes only, none left over from the first.
        {"short try then a good one", 6, 4, 3, {textRead("abc"), textRead("WXYZ")},
         true, {'W', 'X', 'Y', 'Z'}, false, {lenLine(3), lenLine(4)}, 6},
        {"short try then one too many short", 6, 4, 2, {textRead("abc"), textRead("d")},
         false, {}, true, {lenLine(3), lenLine(1)}, 6},
        {"25 bytes write no byte line", 25, 25, 1, {bytesRead(byteRange('A', 'A' + 24))},
         true, byteRange('A', 'A' + 24), false, {lenLine(25)}, 25},
        {"26 bytes write bytes 24 and 25 in hex", 26, 20, 1, {bytesRead(bytes26)},
         true, bytes26, false, {lenLine(26), std::string(byteLinePrefix) + "0A, FF"}, 26},
        {"minimum 0 accepts an empty try", 10, 0, 3, {Read{{}, 0}},
         true, {}, false, {lenLine(0)}, 10},
        {"bytes 0x80 to 0xFF become U+0080 to U+00FF", 128, 128, 1, {bytesRead(high)},
         true, high, false, {lenLine(128), std::string(byteLinePrefix) + "98, 99"}, 128},
        {"attempts 0 makes one try", 8, 4, 0, {textRead("ab"), textRead("abcdefgh")},
         false, {}, true, {lenLine(2)}, 8},
        {"negative attempts make one try", 8, 4, -2, {textRead("ab"), textRead("abcdefgh")},
         false, {}, true, {lenLine(2)}, 8},
        // Bounded to the buffer: 256 bytes, NUL included, each kept as the character of the same code.
        {"expected length above the buffer", 300, 1, 1, {bytesRead(all)},
         true, all, false, {lenLine(256), std::string(byteLinePrefix) + "18, 19"}, 256},
        {"negative expected length asks for nothing", -1, 1, 2, {},
         false, {}, true, {lenLine(0), lenLine(0)}, 0},
        // An error result that still passes a negative minimum gives an empty answer, not a read of the
        // buffer up to some NUL.
        {"negative count accepted by a negative minimum", 8, -5, 1, {Read{{}, -2}},
         true, {}, false, {lenLine(-2)}, 8},
    };
    // clang-format on
}

} // namespace

TEST(GetAnswerTest, TriesLogsAndAnswersAsScripted)
{
    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        RecordingComm comm;
        comm.script = c.script;
        wxString answer = wxT("left from before");
        LogCapture capture;

        const bool result = comm.getAnswer("D", c.expectedLength, c.minimumLength, c.attempts, answer);

        EXPECT_EQ(result, c.result);
        if (c.invalid)
        {
            EXPECT_EQ(answer, wxT("INVALID"));
        }
        else
        {
            ASSERT_EQ(answer.length(), c.answer.size());
            for (std::size_t i = 0; i < c.answer.size(); ++i)
                EXPECT_EQ(static_cast<unsigned>(answer[i].GetValue()), c.answer[i]) << "character " << i;
        }
        EXPECT_EQ(capture.messages, c.log);

        // Input emptied, the command sent once, then one readFull per try, each from the buffer's start.
        ASSERT_GE(comm.calls.size(), 3u);
        EXPECT_EQ(comm.calls[0], "clearReadBuffer");
        EXPECT_EQ(comm.calls[1], "writeTimed");
        const auto tries =
            std::count_if(c.log.begin(), c.log.end(),
                          [](const std::string& line) { return line.rfind(lenLinePrefix, 0) == 0; });
        EXPECT_EQ(std::vector<std::string>(comm.calls.begin() + 2, comm.calls.end()),
                  std::vector<std::string>(tries, "readFull"));
        EXPECT_EQ(comm.written, "D");
        for (const RecordingComm::ReadCall& r : comm.reads)
        {
            EXPECT_EQ(r.offset, 0);
            EXPECT_EQ(r.count, c.askedCount);
            EXPECT_EQ(r.attempts, c.attempts);
        }
    }
}

TEST(GetAnswerTest, SendsEveryCommandByteBeforeTheNul)
{
    struct CommandCase
    {
        const char* command;
        std::string sent;
    };
    const std::vector<CommandCase> commands = {
        {"D", "D"},
        {"", ""},
        {"\x80\xFFr%s", std::string("\x80\xFFr%s")},
        {"ab\0cd", "ab"},
    };
    for (const CommandCase& c : commands)
    {
        SCOPED_TRACE(c.sent);
        RecordingComm comm;
        comm.script = {textRead("ok")};
        wxString answer;
        LogCapture capture;
        EXPECT_TRUE(comm.getAnswer(c.command, 2, 2, 3, answer));
        EXPECT_EQ(comm.written, c.sent);
        EXPECT_EQ(answer, wxT("ok"));
    }
}

TEST(GetAnswerTest, BufferKeepsTheLastTryAfterTheCall)
{
    RecordingComm comm;
    comm.script = {textRead("first"), textRead("xy")};
    wxString answer;
    LogCapture capture;
    EXPECT_FALSE(comm.getAnswer("D", 6, 6, 2, answer));
    // The second try read over the first from the buffer's start.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(comm.buffer()), 5), "xyrst");
    EXPECT_EQ(answer, wxT("INVALID"));
}

// The exchange over a pseudo-terminal: POSIX only.
#ifndef _WIN32
namespace
{

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string asBytes(const wxString& text)
{
    std::string out;
    for (const wxUniChar c : text)
        out.push_back(static_cast<char>(c.GetValue()));
    return out;
}

// The handler at 19200 baud on a pseudo-terminal whose far side plays the control unit.
class ExchangeOnPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.ok());
        ASSERT_TRUE(handler.open());
    }

    static SerialConfig* configFor(const std::string& path)
    {
        auto* config = new SerialConfig();
        config->setPortName(wxString(path.c_str(), wxConvLibc));
        config->setBaudRate(19200);
        return config;
    }

    PtyDevice dev;
    SerialPortHandler handler{configFor(dev.path())};
    LogCapture capture;
};

// Every try line in order; the count of the last try is what decided.
std::vector<int> tryCounts(const std::vector<std::string>& messages)
{
    std::vector<int> counts;
    const std::string prefix = lenLinePrefix;
    for (const std::string& m : messages)
        if (m.rfind(prefix, 0) == 0)
            counts.push_back(std::stoi(m.substr(prefix.size())));
    return counts;
}

} // namespace

TEST_F(ExchangeOnPty, AnswerFromTheDeviceArrivesByteForByte)
{
    // 64 bytes with NUL, control, high and 0x0A/0xFF at positions 24 and 25.
    std::string reply;
    for (int i = 0; i < 64; ++i)
        reply.push_back(static_cast<char>((i * 37 + 0x80) & 0xFF));
    reply[0] = '\0';
    reply[24] = '\x0A';
    reply[25] = '\xFF';
    // Stale input from before the request must not become part of the answer.
    ASSERT_TRUE(dev.send("stale bytes"));
    ASSERT_TRUE(dev.waitPendingInput(11));
    ASSERT_TRUE(dev.startDevice("D", reply, 0));

    wxString answer;
    // Enough attempts that a busy machine still answers within the first try.
    EXPECT_TRUE(handler.getAnswer("D", 64, 64, 5, answer));
    EXPECT_EQ(asBytes(answer), reply);
    EXPECT_EQ(capture.messages,
              (std::vector<std::string>{lenLine(64), std::string(byteLinePrefix) + "0A, FF"}));
    dev.stopDevice();
    EXPECT_EQ(dev.deviceReceived(), "D");
}

TEST_F(ExchangeOnPty, ShortAnswerIsAcceptedWithTheBytesThatCame)
{
    ASSERT_TRUE(dev.startDevice("RQ", "\x81short", 0));
    wxString answer;
    EXPECT_TRUE(handler.getAnswer("RQ", 10, 4, 5, answer));
    EXPECT_EQ(asBytes(answer), "\x81short");
    // The answer came within one of the tries; any try before it brought nothing.
    const std::vector<int> counts = tryCounts(capture.messages);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 6);
    for (std::size_t i = 0; i + 1 < counts.size(); ++i)
        EXPECT_EQ(counts[i], 0);
    dev.stopDevice();
    EXPECT_EQ(dev.deviceReceived(), "RQ");
}

TEST_F(ExchangeOnPty, LateDeviceGivesInvalidWithinTheBoundedWaitAndItsAnswerIsNotTakenLater)
{
    // At 19200 baud a try for 10 bytes waits at most 3 reads of 12 ms; the answer comes long after, later
    // than a busy machine can stretch the nine reads.
    const int lateMs = 1500;
    ASSERT_TRUE(dev.startDevice("D", "0123456789", lateMs));

    wxString answer;
    const auto start = Clock::now();
    EXPECT_FALSE(handler.getAnswer("D", 10, 10, 3, answer));
    const long elapsed = msSince(start);
    EXPECT_EQ(answer, wxT("INVALID"));
    EXPECT_EQ(capture.messages, (std::vector<std::string>{lenLine(0), lenLine(0), lenLine(0)}));
    // Real time-outs were waited (nine timed reads of 12 ms), and the whole exchange stayed bounded.
    EXPECT_GE(elapsed, 90);
    EXPECT_LT(elapsed, lateMs);
    EXPECT_EQ(dev.deviceReceived(), "D") << "the command is sent once, not per try";

    // The late answer lands in the input; the next exchange empties it first and does not take it
    // for its own answer (which is late again).
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (dev.answersSent() < 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(dev.answersSent(), 1);
    ASSERT_TRUE(dev.waitPendingInput(10));
    capture.messages.clear();
    EXPECT_FALSE(handler.getAnswer("D", 10, 10, 3, answer));
    EXPECT_EQ(answer, wxT("INVALID"));
    EXPECT_EQ(capture.messages, (std::vector<std::string>{lenLine(0), lenLine(0), lenLine(0)}));
    EXPECT_EQ(dev.deviceReceived(), "DD");
}
#endif
