// Fuzzes DirHelper::makeUniqueFileName with names of any bytes and any clock fields, in a directory
// where some candidates already exist, and checks what the name builder promises.
#include "services/DirHelper.h"

#include <wx/filefn.h>
#include <wx/string.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace
{

std::string scratchDir()
{
    static std::string dir;
    if (dir.empty())
    {
        char templ[] = "/tmp/serialtest-fuzz-XXXXXX";
        if (mkdtemp(templ) == nullptr)
            abort();
        dir = std::string(templ) + "/";
        // Names that collide with the first candidates of common inputs, so the counter chain runs.
        for (const char* name : {"a.txt", "a-0.txt", "a", "a-0", "a-1", ".txt", "-0.txt"})
        {
            FILE* f = fopen((dir + name).c_str(), "w");
            if (f != nullptr)
                fclose(f);
        }
    }
    return dir;
}

// 16-bit fields: far outside the calendar's ranges, but within what a clock reading can hold
// (the year is counted from 1900 and must not overflow when the builder adds that back).
int fieldFrom(const uint8_t* data, size_t size, size_t at)
{
    int16_t v = 0;
    if (at + sizeof v <= size)
        memcpy(&v, data + at, sizeof v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool withTime = data[0] & 1;
    const bool withDate = data[0] & 2;
    const bool fuzzClock = data[0] & 4;

    struct tm now = {};
    now.tm_year = 126;
    now.tm_mon = 0;
    now.tm_mday = 2;
    if (fuzzClock)
    {
        // Out-of-range fields must still give a name, never a crash.
        now.tm_year = fieldFrom(data, size, 1);
        now.tm_mon = fieldFrom(data, size, 3);
        now.tm_mday = fieldFrom(data, size, 5);
        now.tm_hour = fieldFrom(data, size, 7);
        now.tm_min = fieldFrom(data, size, 9);
        now.tm_sec = fieldFrom(data, size, 11);
    }
    const size_t nameStart = fuzzClock ? (size < 13 ? size : 13) : 1;
    // Names come in as bytes (ISO-8859-1), so every byte value reaches the builder.
    const wxString name(reinterpret_cast<const char*>(data + nameStart), wxConvISO8859_1, size - nameStart);

    const wxString dir = wxString::FromUTF8(scratchDir().c_str());
    const wxString result = DirHelper::makeUniqueFileName(name, dir, withTime, withDate, now);

    if (!result.StartsWith(dir))
        abort();
    const wxString rest = result.Mid(dir.length());
    // Only the last component of the name is used: nothing of it may climb out of dir.
    if (rest.Find(wxT('/')) != wxNOT_FOUND)
        abort();
    if (!rest.empty() && wxFileExists(result))
        abort();
    return 0;
}
