#include "platform/FileIdentity.h"
#include "platform/posix/LinkTarget.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace
{
// The folder part of a path ("." for a bare name) and its last part.
std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a chain of symbolic links ends, even when its end does not exist yet (a write creates it there).
std::string linkTarget(std::string path)
{
    followLinks(path);
    return path;
}

// A key that two paths share exactly when they name the same file; empty when unknown or a device.
std::string identity(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
    {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return std::string();
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    if (errno != ENOENT)
        return std::string();
    const std::string target = linkTarget(path);
    if (::stat(folderOf(target).c_str(), &st) != 0)
        return std::string();
    return "new " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + nameOf(target);
}
} // namespace

bool sameFile(const std::string& a, const std::string& b)
{
    const std::string first = identity(a);
    return !first.empty() && first == identity(b);
}

bool sameDevice(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && S_ISCHR(first.st_mode) &&
           S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}
