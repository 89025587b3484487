#include "app/Dialogue.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace
{
// A whole line of any length; the line end is consumed and not stored. False at the end of input
// with nothing read.
bool readTextLine(std::FILE* in, std::string& line)
{
    line.clear();
    int c = std::fgetc(in);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n')
    {
        line.push_back(static_cast<char>(c));
        c = std::fgetc(in);
    }
    return true;
}

void askText(const char* label, const char* defaultValue, std::string& field, std::FILE* in, std::FILE* out)
{
    std::fprintf(out, "%s%s]: ", label, defaultValue);
    std::fflush(out);
    std::string line;
    if (readTextLine(in, line) && !line.empty())
        field = line;
    else
        field = defaultValue;
}

void askNumber(const char* label, uint32_t defaultValue, uint32_t& field, std::FILE* in, std::FILE* out)
{
    std::fprintf(out, "%s%u]: ", label, static_cast<unsigned>(defaultValue));
    std::fflush(out);
    if (!readNumber(field, 16, in))
        field = defaultValue;
}
} // namespace

bool readNumber(uint32_t& field, std::size_t bufferSize, std::FILE* in)
{
    if (bufferSize < 2)
        return false;
    std::vector<char> buffer(bufferSize, '\0');
    std::size_t length = 0;
    int c = std::fgetc(in);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n' && length < bufferSize - 1)
    {
        buffer[length++] = static_cast<char>(c);
        c = std::fgetc(in);
    }
    // A line that did not fit: its first characters are the answer, and the rest is dropped here so
    // that it is not taken as the answers to the next prompts or as the final ENTER.
    while (c != EOF && c != '\n')
        c = std::fgetc(in);

    const wxString text(buffer.data(), wxConvISO8859_1);
    unsigned long value = 0;
    // unsigned long has 64 bits here: "4294967296" and even "-1" parse, but do not fit the field.
    if (!text.ToULong(&value, 10) || value > UINT32_MAX)
        return false;
    field = static_cast<uint32_t>(value);
    return true;
}

void askTestParams(TestParams& params, std::FILE* in, std::FILE* out)
{
    askText("Com port [", "COM3", params.port, in, out);
    askNumber("Sample count [", 1000, params.sampleCount, in, out);
    askText("RT command [", "D", params.realtimeCommand, in, out);
    askNumber("RT bytes[", 64, params.realtimeLength, in, out);
    askNumber("Time after sending RT command (mS)[", 0, params.interWriteDelay, in, out);
    askNumber("Timeout for each packet (mS)[", 64, params.readByteTimeout, in, out);
}
