/*
 * Collects the argument texts, from argv where there is no wide command line, and only then takes
 * pointers to them, since growing the list could move them.
 */
#include "app/ProgramArguments.h"
#include "platform/CommandLine.h"

ProgramArguments::ProgramArguments(int argc, char** argv)
{
    if (!wideCommandLine(texts))
        for (int i = 0; i < argc; ++i)
            texts.push_back(argv[i] != nullptr ? argv[i] : "");
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
}
