/*
 * Asks Windows for the running program's path, doubling the buffer until it fits.
 */
#include "platform/ProgramPath.h"
#include "platform/win32/WideText.h"

#include <windows.h>

std::string programPath(const char*)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::string();
        // A cut-off path returns the full buffer size, so 260 grows to 520.
        if (n < path.size())
        {
            path.resize(n);
            return utf8FromWide(path);
        }
        path.resize(path.size() * 2);
    }
}
