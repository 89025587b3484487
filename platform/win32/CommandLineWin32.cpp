/*
 * Splits the process's UTF-16 command line and appends each argument as UTF-8, after whatever the
 * vector already holds.
 */
#include "platform/CommandLine.h"
#include "platform/win32/WideText.h"

#include <windows.h>
#include <shellapi.h>

bool wideCommandLine(std::vector<std::string>& arguments)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // On failure the vector is still unchanged.
    if (wide == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return true;
}
