#include "platform/FileOpen.h"
#include "platform/posix/HeldFifo.h"
#include "platform/posix/LinkTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::FILE* openFileForWriting(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
    {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path.c_str(), "w");
}

std::FILE* openStreamForWriting(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return openFileForWriting(path);
    // A FIFO checked before the run is open already, with its reader: the stream goes on through it.
    int fd = takeHeldFifo(path);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int named = fd < 0 ? descriptorNamed(path) : -1;
    if (fd < 0 && named < 0)
        return openFileForWriting(path);
    if (fd < 0)
        fd = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr)
        ::close(fd);
    return file;
}

bool namesStandardOutput(const std::string& path)
{
    return path.find('\0') == std::string::npos && descriptorNamed(path) == 1;
}
