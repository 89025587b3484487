/*
 * Checks how the composite operations of SerialPortHandler break down into single transfers,
 * without a device. RecordingHandler replaces the three transfer methods they end in, notes each
 * call and answers from a script. A test case therefore pairs the results fed in with the calls
 * and the return value expected out. Offsets are measured from base, which has to be set before
 * the operation runs.
 */
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace
{

struct Call
{
    long offset; // from the start of the caller's buffer
    int count;
    bool operator==(const Call& o) const { return offset == o.offset && count == o.count; }
};

// Lets a failed comparison of call lists print readable pairs instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    return os << "(" << c.offset << ", " << c.count << ")";
}

// Records the timed transfers and untimed reads that the composite operations make, and answers
// each with the next scripted result (0 once the script is used up).
class RecordingHandler : public SerialPortHandler
{
public:
    // The settings are allocated here and not deleted here: the handler frees them in its
    // destructor.
    RecordingHandler(std::vector<int> script)
        : SerialPortHandler(new SerialConfig()), script(std::move(script))
    {
    }

    int readTimed(char* buffer, int count) override { return record(buffer, count); }
    int writeTimed(const char* buffer, int count) override
    {
        // A negative count is recorded as an empty string, because the cast to size_t would turn
        // it into a huge length. The bytes are copied, as the caller's buffer need not outlive the
        // call.
        written.emplace_back(buffer, count > 0 ? static_cast<size_t>(count) : 0);
        return record(buffer, count);
    }
    int read(char* buffer, int count) override { return record(buffer, count); }

    const char* base = nullptr;
    std::vector<Call> calls;
    std::vector<std::string> written;

private:
    // Only positions and counts are noted; a read leaves the caller's buffer as it was. Without a
    // base the offset is given as 0, since subtracting unrelated pointers has no meaning.
    int record(const char* buffer, int count)
    {
        calls.push_back({base != nullptr ? static_cast<long>(buffer - base) : 0, count});
        return next < script.size() ? script[next++] : 0;
    }

    std::vector<int> script;
    size_t next = 0;
};

// Runs operation on a handler that answers with the case's results, over a buffer whose start is the
// origin of the recorded offsets; checks what it returns and the calls it made.
template <class Case, class Operation> void expectCalls(const Case& c, Operation operation)
{
    RecordingHandler handler(c.results);
    char buffer[16] = "0123456789";
    handler.base = buffer;
    EXPECT_EQ(operation(handler, buffer), c.result) << c.what;
    EXPECT_EQ(handler.calls, c.calls) << c.what;
}

} // namespace

TEST(SerialPortHandlerSequence, ReadFullAsksOnlyForWhatIsMissingAndKeepsWhatCame)
{
    struct Case
    {
        const char* what;
        unsigned count;
        int attempts;
        std::vector<int> results;
        std::vector<Call> calls;
        int result;
    };
    // In the first case 4 of 10 bytes come, so the next read asks for 6 at offset 4. The empty
    // read uses up an attempt and moves nothing, and the last one brings the total to 7.
    const Case cases[] = {
        {"4, 0 and 3 bytes", 10, 3, {4, 0, 3}, {{0, 10}, {4, 6}, {4, 6}}, 7},
        {"attempts 0 still reads once", 10, 0, {2}, {{0, 10}}, 2},
        {"negative attempts still read once", 10, -5, {2}, {{0, 10}}, 2},
        {"stops when complete", 10, 5, {4, 6}, {{0, 10}, {4, 6}}, 10},
        {"nothing ever comes", 10, 3, {0, 0, 0}, {{0, 10}, {0, 10}, {0, 10}}, 0},
        // An error ends the reads: the bytes that came are kept, and -1 only when none did.
        {"error first", 10, 5, {-1}, {{0, 10}}, -1},
        {"error after 4 bytes", 10, 5, {4, -1, 6}, {{0, 10}, {4, 6}}, 4},
    };
    for (const Case& c : cases)
        expectCalls(c, [&c](RecordingHandler& h, char* buffer)
                    { return h.readFull(buffer, c.count, c.attempts); });
}

TEST(SerialPortHandlerSequence, WriteChunkedAdvancesByTheChunkSizeWhateverEachWriteDid)
{
    struct Case
    {
        const char* what;
        unsigned count;
        unsigned chunkSize;
        std::vector<int> results;
        std::vector<Call> calls;
        int result;
    };
    // With a short first chunk the second write still starts at offset 4, so the byte at offset 3
    // is not sent again and the sum is 3 + 4 + 2 = 9. With UINT_MAX, a position advanced by the
    // chunk size could wrap around; one write of 10 is expected.
    const Case cases[] = {
        {"10 in chunks of 4", 10, 4, {4, 4, 2}, {{0, 4}, {4, 4}, {8, 2}}, 10},
        {"first chunk short", 10, 4, {3, 4, 2}, {{0, 4}, {4, 4}, {8, 2}}, 9},
        {"exact multiple", 8, 4, {4, 4}, {{0, 4}, {4, 4}}, 8},
        {"chunk larger than the data", 3, 10, {3}, {{0, 3}}, 3},
        {"largest chunk size", 10, UINT_MAX, {10}, {{0, 10}}, 10},
        {"nothing to write", 0, 4, {}, {}, 0},
        // A chunk size of 0 would never advance: nothing is written.
        {"chunk size 0", 10, 0, {}, {}, 0},
    };
    for (const Case& c : cases)
        expectCalls(c, [&c](RecordingHandler& h, const char* buffer)
                    { return h.writeChunked(buffer, c.count, c.chunkSize); });
}

TEST(SerialPortHandlerSequence, DrainInputReadsFullChunksUntilOneComesBackShort)
{
    struct Case
    {
        const char* what;
        int chunkSize;
        int maxReads;
        std::vector<int> results;
        // Only the number of reads is checked, as drainInput takes no buffer from which offsets
        // could be measured.
        size_t reads;
        int result;
    };
    // Reads of 8, 8 and 4 end at the short one and add up to 20. Three full reads with a limit of
    // 3 give -1, although 24 bytes were taken, because more may be waiting.
    const Case cases[] = {
        {"20 bytes waiting", 8, 64, {8, 8, 4}, 3, 20},
        {"nothing waiting", 8, 64, {0}, 1, 0},
        {"every read full", 8, 3, {8, 8, 8}, 3, -1},
        {"no reads allowed", 8, 0, {}, 0, -1},
        // An error is no count of discarded bytes.
        {"error first", 8, 64, {-1}, 1, -1},
        {"error after a full read", 8, 64, {8, -1}, 2, -1},
    };
    for (const Case& c : cases)
    {
        RecordingHandler handler(c.results);
        EXPECT_EQ(handler.drainInput(c.chunkSize, c.maxReads), c.result) << c.what;
        ASSERT_EQ(handler.calls.size(), c.reads) << c.what;
        for (const Call& call : handler.calls)
            EXPECT_EQ(call.count, c.chunkSize) << c.what;
    }
    // The script covers three full reads; the fourth gets 0 from the used-up script and ends the
    // drain at 8 + 8 + 8 = 24.
    RecordingHandler handler({8, 8, 8});
    EXPECT_EQ(handler.clearReadBuffer(), 24);
    EXPECT_EQ(handler.calls.size(), 4u);
}

TEST(SerialPortHandlerSequence, TextAndValuesGoOutAsOneTimedWriteEach)
{
    // The leading 0 answers the empty string, which still makes one write. The refused fifth value
    // must not reach writeTimed: that would add a fifth entry to written.
    RecordingHandler handler({0, 2, 2, 4});
    EXPECT_EQ(handler.writeByteString(""), 0);
    EXPECT_EQ(handler.writeText(wxT("RT")), 2);
    EXPECT_EQ(handler.writeWord(0xABCD), 2);
    EXPECT_EQ(handler.writeValue(0x12345678, 4), 4);
    EXPECT_EQ(handler.writeValue(0x12345678, 5), -1);
    const std::vector<std::string> expected = {"", "RT", "\xAB\xCD", "\x12\x34\x56\x78"};
    EXPECT_EQ(handler.written, expected);
}
