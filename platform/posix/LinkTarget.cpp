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

// The number N of a path /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or /proc/PID/fd/N of this
// process; -1 for any other path.
int descriptorNumber(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = path.substr(0, slash == std::string::npos ? 0 : slash);
    const std::string number = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
    if (folder != "/dev/fd" && folder != "/proc/self/fd" && folder != "/proc/thread-self/fd" && folder != own)
        return -1;
    return std::stoi(number);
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

// The descriptor that path names, through any symbolic links before it (/dev/stdout leads to
// /proc/self/fd/1): -1 when it names none. Such a path is a stream the program already holds: replacing
// what stands behind it would destroy a file the shell opened for appending, and a pipe has no file.
int descriptorNamed(std::string path)
{
    for (int hop = 0; hop < 40; ++hop)
    {
        const int number = descriptorNumber(path);
        if (number >= 0)
            return number;
        struct stat st;
        char buffer[PATH_MAX];
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return -1;
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return -1;
        const std::string target(buffer, static_cast<std::size_t>(n));
        const std::string::size_type slash = path.find_last_of('/');
        path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return -1;
}
