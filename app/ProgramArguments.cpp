#include "app/ProgramArguments.h"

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
        {
            const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
            if (size > 0)
                ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], size, nullptr, nullptr);
            text.resize(text.size() - 1);
            texts.push_back(text);
        }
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
