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
// The bytes already taken from the input before the line is read (the start of the input, looked at for a
// byte-order mark): they come first; ended when the input ended there.
struct Taken
{
    std::string bytes;
    bool ended = false;
};

bool readTextLine(std::FILE* in, std::string& line, std::size_t keep = std::string::npos, Taken taken = {})
{
    line.clear();
    std::size_t next = 0;
    const auto get = [&]
    {
        if (next < taken.bytes.size())
            return static_cast<int>(static_cast<unsigned char>(taken.bytes[next++]));
        return taken.ended ? EOF : std::fgetc(in);
    };
    int c = get();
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
        c = get();
    }
    if (last == '\r' && length <= keep)
        line.pop_back();
    return true;
}

// The start of the input, once its first prompt shows (a console has nothing to read before): a UTF-8
// byte-order mark (Notepad and PowerShell save one) is dropped; any other bytes read to see are kept for
// the first line, so input without a mark is read as it always was. False for UTF-16 text: its mark FF FE
// or FE FF, or without one a NUL in the first two bytes (ASCII in UTF-16 is every other byte NUL). The
// second byte is read only where the first line goes on, so a console's ENTER alone is never waited past.
bool takeInputStart(std::FILE* in, Taken& taken)
{
    const auto take = [&]
    {
        const int c = std::fgetc(in);
        if (c == EOF)
            taken.ended = true;
        else
            taken.bytes.push_back(static_cast<char>(c));
        return c;
    };
    const int first = take();
    if (first == EOF || first == '\n')
        return true;
    const int second = take();
    if (first == 0 || second == 0 || (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF))
        return false;
    if (first != 0xEF || second != 0xBB || take() != 0xBF)
        return true;
    taken.bytes.clear();
    return true;
}

// One text prompt: its label and the default it shows (and takes for an empty answer).
struct TextPrompt
{
    const char* label;
    const char* defaultValue;
};

// atStart: the first answer, where the input's start is looked at first; false for input refused there.
bool askText(const TextPrompt& prompt, std::string& field, std::FILE* in, std::FILE* out,
             bool atStart = false)
{
    std::fprintf(out, "%s%s]: ", prompt.label, prompt.defaultValue);
    std::fflush(out);
    Taken taken;
    if (atStart && !takeInputStart(in, taken))
        return false;
    std::string line;
    if (readTextLine(in, line, std::string::npos, taken) && !line.empty())
        field = line;
    else
        field = prompt.defaultValue;
    return true;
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

bool askTestParams(TestParams& params, std::FILE* in, std::FILE* out)
{
    if (!askText({"Com port [", defaultPort}, params.port, in, out, true))
        return false;
    askNumber("Sample count [", defaultSampleCount, params.sampleCount, in, out);
    askText({"RT command [", defaultCommand}, params.realtimeCommand, in, out);
    askNumber("RT bytes[", defaultLength, params.realtimeLength, in, out);
    askNumber("Time after sending RT command (mS)[", defaultInterWriteDelay, params.interWriteDelay, in, out);
    askNumber("Timeout for each packet (mS)[", defaultReadByteTimeout, params.readByteTimeout, in, out);
    return true;
}
