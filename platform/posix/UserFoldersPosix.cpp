#include "platform/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}
} // namespace

std::string userLogFolder()
{
    // XDG base directories are absolute: a relative $XDG_STATE_HOME is ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/serialtest";
    const std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return (home == "/" ? "" : home) + "/.local/state/serialtest";
}

bool isSystemProgramFolder(const std::string& folder)
{
    // A relative folder ("../bin") or a link into /usr counts by where it really is.
    char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    const std::string path = real != nullptr ? real : folder;
    std::free(real);
    return path == "/usr" || path.compare(0, 5, "/usr/") == 0;
}

bool makeFolders(const std::string& folder, std::string& reason)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0)
    {
        if (S_ISDIR(info.st_mode))
            return true;
        reason = std::strerror(ENOTDIR);
        return false;
    }
    // Each missing parent first, from the top down; the first that cannot be made gives the reason.
    for (std::string::size_type slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        if (::mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
        {
            reason = std::strerror(errno);
            return false;
        }
    if (::mkdir(folder.c_str(), 0700) == 0 ||
        (errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
        return true;
    reason = std::strerror(errno);
    return false;
}
