/*
 * Gives the POSIX answers: arguments left untouched, no switch note, signal-based stop statuses.
 */
#include "platform/CommandLine.h"

bool wideCommandLine(std::vector<std::string>&)
{
    return false;
}

const char* helpSwitchNote()
{
    return "";
}

std::string stopStatusText()
{
    return "128+N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM)";
}
