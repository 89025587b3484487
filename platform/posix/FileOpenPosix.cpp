/*
 * Opens outputs as C streams and offers a write, an end position and a cut that work on the
 * descriptor beneath, past the stream's buffer. openStreamForWriting tries a held FIFO first, then
 * a descriptor the path names, and only then a plain open, which truncates. Text still buffered in
 * a stream is not counted by descriptorEnd.
 */
#include "platform/FileOpen.h"
#include "platform/posix/HeldFifo.h"
#include "platform/posix/LinkTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* openFileForWriting(const std::string& path)
{
    // c_str() would end at the NUL and open a file with a shorter name.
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
    // Writes must wait for a slow reader; left nonblocking, a full FIFO would fail them with
    // EAGAIN.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int named = fd < 0 ? descriptorNamed(path) : -1;
    if (fd < 0 && named < 0)
        return openFileForWriting(path);
    // A duplicate, so closing the stream leaves the named descriptor open; 3 or higher keeps it
    // off the standard streams.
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

std::size_t writeToDescriptor(std::FILE* file, const char* data, std::size_t size)
{
    const int fd = ::fileno(file);
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write that returns 0 sets no errno, yet the caller looks there for the reason.
            if (n == 0)
                errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

long long descriptorEnd(std::FILE* file)
{
    const int fd = ::fileno(file);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    // An appending descriptor writes at the end whatever its offset says (the shell's >>).
    const bool appends = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
    return appends ? static_cast<long long>(status.st_size)
                   : static_cast<long long>(::lseek(fd, 0, SEEK_CUR));
}

bool cutFileBack(std::FILE* file, long long size)
{
    const int fd = ::fileno(file);
    struct stat status;
    if (size < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}
