#include "platform/posix/LinkTarget.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The folder part of path with its final slash; empty for a bare name.
std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

bool followLinks(std::string& path)
{
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return false;
        const std::string target(buffer, static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : folderOf(path) + target;
    }
    errno = ELOOP;
    return false;
}
