// Fuzzes the console dialogue with answers of any bytes and lengths as its standard input, and checks what
// it promises: every prompt is written, a text field takes its whole line or its default, and a numeric
// field takes the value of its answer (the first 15 characters of the line) only when that is a decimal
// number that fits 32 bits, and its default otherwise. A UTF-8 byte-order mark at the start is no part of
// the first answer; input that starts with a UTF-16 mark, or with a NUL in its first two bytes, is refused
// after the first prompt.
#include "app/dialogue/Dialogue.h"
#include "app/run/TestParams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

const char* const expectedPrompts =
    "Com port [COM3]: Sample count [1000]: RT command [D]: RT bytes[64]: "
    "Time after sending RT command (mS)[0]: Timeout for each packet (mS)[64]: ";

// The input as the dialogue reads it: line by line, the line end (with a carriage return before it)
// consumed; false at the end of input with nothing left.
struct Lines
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool next(std::string& line)
    {
        line.clear();
        if (at >= size)
            return false;
        while (at < size && data[at] != '\n')
            line.push_back(static_cast<char>(data[at++]));
        if (at < size)
            ++at;
        // A carriage return at the end belongs to the line end.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }
};

bool isBlank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The answer is the line's first 15 characters, and of those what comes before a NUL. Accepted: blanks,
// an optional sign, then decimal digits and nothing else; the value must fit 32 bits ("-0" is 0, any
// other negative number does not fit).
bool referenceNumber(const std::string& line, uint32_t& value)
{
    std::string answer = line.substr(0, 15);
    answer = answer.substr(0, answer.find('\0'));
    size_t i = 0;
    while (i < answer.size() && isBlank(static_cast<unsigned char>(answer[i])))
        ++i;
    bool negative = false;
    if (i < answer.size() && (answer[i] == '+' || answer[i] == '-'))
        negative = answer[i++] == '-';
    if (i == answer.size())
        return false;
    uint64_t v = 0; // at most 15 digits: no overflow
    for (; i < answer.size(); ++i)
    {
        if (answer[i] < '0' || answer[i] > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(answer[i] - '0');
    }
    if (negative ? v != 0 : v > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

std::string referenceText(Lines& lines, const char* defaultValue)
{
    std::string line;
    if (lines.next(line) && !line.empty())
        return line;
    return defaultValue;
}

uint32_t referenceNumberField(Lines& lines, uint32_t defaultValue)
{
    std::string line;
    uint32_t value = 0;
    if (lines.next(line) && referenceNumber(line, value))
        return value;
    return defaultValue;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fmemopen wants a buffer of its own; one spare byte keeps it valid for an empty input.
    std::vector<char> input(data, data + size);
    input.push_back('\0');
    FILE* in = fmemopen(input.data(), size, "r");
    char* written = nullptr;
    size_t writtenSize = 0;
    FILE* out = open_memstream(&written, &writtenSize);
    if (in == nullptr || out == nullptr)
        abort();

    TestParams params;
    const bool taken = askTestParams(params, in, out);
    fclose(in);
    fclose(out);
    const std::string prompts(written, writtenSize);
    free(written);

    // A UTF-16 mark, or a NUL in the first two bytes of a first line that goes on.
    const bool utf16 = size >= 1 && data[0] != '\n' &&
                       (data[0] == 0 || (size >= 2 && (data[1] == 0 || (data[0] == 0xFF && data[1] == 0xFE) ||
                                                       (data[0] == 0xFE && data[1] == 0xFF))));
    check(taken == !utf16);
    if (utf16)
    {
        check(prompts == "Com port [COM3]: ");
        return 0;
    }
    check(prompts == expectedPrompts);
    const bool utf8Mark = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    Lines lines{data, size, utf8Mark ? 3u : 0u};
    check(params.port == referenceText(lines, "COM3"));
    check(params.sampleCount == referenceNumberField(lines, 1000));
    check(params.realtimeCommand == referenceText(lines, "D"));
    check(params.realtimeLength == referenceNumberField(lines, 64));
    check(params.interWriteDelay == referenceNumberField(lines, 0));
    check(params.readByteTimeout == referenceNumberField(lines, 64));
    return 0;
}
