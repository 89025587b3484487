#include "app/ProgramArguments.h"
#include "comm/UnicodeHelper.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

ProgramArguments::ProgramArguments(int argc, char** argv)
{
#ifdef _WIN32
    int wideCount = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
    if (wide != nullptr)
    {
        for (int i = 0; i < wideCount; ++i)
            texts.push_back(UnicodeHelper::toBytes(wxString(wide[i])));
        ::LocalFree(wide);
    }
    else
#endif
        for (int i = 0; i < argc; ++i)
            texts.push_back(argv[i] != nullptr ? argv[i] : "");
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
}
