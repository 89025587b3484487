#include "app/dialogue/Dialogue.h"
#include "comm/UnicodeHelper.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace
{
// A whole line of any length is consumed with its line end; the first keep characters of it are
// stored. A carriage return that ends the line belongs to its line end (answers piped from Windows
// files) and is not stored. False at the end of input with nothing read.
bool readTextLine(std::FILE* in, std::string& line, std::size_t keep = std::string::npos)
{
    line.clear();
    int c = std::fgetc(in);
    if (c == EOF)
        return false;
    std::size_t length = 0;
    int last = EOF;
    while (c != EOF && c != '\n')
    {
        if (line.size() < keep)
            line.push_back(static_cast<char>(c));
        ++length;
        last = c;
        c = std::fgetc(in);
    }
    if (last == '\r' && length <= keep)
        line.pop_back();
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
    // The whole line is consumed, so the rest of one that did not fit is not taken as the answers to
    // the next prompts or as the final ENTER; its first characters are the answer.
    std::string line;
    if (!readTextLine(in, line, bufferSize - 1))
        return false;

    const wxString text = UnicodeHelper::fromByteString(line.c_str());
    // 64 bits on every platform (unsigned long has only 32 on Windows, where "-1" would parse as
    // 4294967295 and fit): "4294967296" and even "-1" parse, but do not fit the field.
    wxULongLong_t value = 0;
    if (!text.ToULongLong(&value, 10) || value > UINT32_MAX)
        return false;
    field = static_cast<uint32_t>(value);
    return true;
}

void askTestParams(TestParams& params, std::FILE* in, std::FILE* out)
{
    askText("Com port [", defaultPort, params.port, in, out);
    askNumber("Sample count [", defaultSampleCount, params.sampleCount, in, out);
    askText("RT command [", defaultCommand, params.realtimeCommand, in, out);
    askNumber("RT bytes[", defaultLength, params.realtimeLength, in, out);
    askNumber("Time after sending RT command (mS)[", defaultInterWriteDelay, params.interWriteDelay, in, out);
    askNumber("Timeout for each packet (mS)[", defaultReadByteTimeout, params.readByteTimeout, in, out);
}
