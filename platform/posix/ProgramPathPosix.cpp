/*
 * Keeps argv0 when it holds a slash; a bare or null one is answered from /proc, empty on failure.
 */
#include "platform/ProgramPath.h"

#include <unistd.h>

namespace
{
std::string executablePath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no ending zero, so n sets the length.
    if (n <= 0)
        return std::string();
    return std::string(path, static_cast<std::size_t>(n));
}
} // namespace

std::string programPath(const char* argv0)
{
    const std::string path = argv0 != nullptr ? argv0 : "";
    return path.find('/') == std::string::npos ? executablePath() : path;
}
