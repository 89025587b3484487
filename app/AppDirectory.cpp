#include "app/AppDirectory.h"
#include "comm/UnicodeHelper.h"

#include <wx/filename.h>

#include <cstring>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32
// Windows: always the executable's own path, as wide text. The first argument is in the ANSI code page,
// which cannot hold every folder name, and is only what the starting program chose to pass.
wxString applicationDirectory(const char*)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return wxString();
        if (n < path.size())
        {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    wxFileName name;
    name.Assign(wxString(path.c_str()), wxPATH_NATIVE);
    return name.GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE);
}
#else
namespace
{
std::string executablePath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    return std::string(path, static_cast<std::size_t>(n));
}
} // namespace

wxString applicationDirectory(const char* argv0)
{
    std::string programPath = argv0 != nullptr ? argv0 : "";
    if (programPath.find('/') == std::string::npos)
        programPath = executablePath();
    // An 8-bit text like the port name and the other texts of the program.
    wxFileName name;
    name.Assign(UnicodeHelper::fromByteString(programPath.c_str()), wxPATH_NATIVE);
    return name.GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE);
}
#endif
