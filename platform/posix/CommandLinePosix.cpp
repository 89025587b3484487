/*
 * Always answers false and leaves the vector untouched.
 */
#include "platform/CommandLine.h"

bool wideCommandLine(std::vector<std::string>&)
{
    return false;
}
