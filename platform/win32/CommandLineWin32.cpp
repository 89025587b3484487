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

const char* helpSwitchNote()
{
    return " (/? too)";
}

// As StopSignal counts the console's events: Ctrl-C as SIGINT, Ctrl-Break as SIGBREAK (21), a closed
// window as the hang-up (1).
std::string stopStatusText()
{
    return "stopped: 130 Ctrl-C, 149 Ctrl-Break, 129 the console window closed (or the user logged off)";
}
