#include "platform/AtomicFile.h"
#include "platform/TemporaryName.h"
#include "platform/posix/HeldFifo.h"
#include "platform/posix/LinkTarget.h"
#include "platform/posix/StopSignalNumbers.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// 0, or the errno of the first failure.
int writeAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size())
    {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// 0, or the errno of the first piece that failed (EIO where the content itself stopped).
int writeAll(int fd, const OutputPieces& content)
{
    int failure = 0;
    const bool whole = content(
        [fd, &failure](const std::string& piece)
        {
            failure = writeAll(fd, piece);
            return failure == 0;
        });
    return failure != 0 ? failure : whole ? 0 : EIO;
}

// Devices, FIFOs and files with several names: written where they are. A FIFO is opened without waiting
// for its reader (no reader: ENXIO); the writes then wait as usual.
int writeInPlace(const std::string& path, const OutputPieces& content, bool truncate)
{
    // A FIFO checked before the run is open already, with its reader.
    int fd = truncate ? -1 : takeHeldFifo(path);
    while (fd < 0)
    {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : 0));
        if (fd >= 0 || errno != EINTR)
            break;
    }
    if (fd < 0)
        return errno;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int result = writeAll(fd, content);
    if (::close(fd) != 0 && result == 0)
        result = errno;
    return result;
}

// While a temporary file exists, the stop signals wait: a Ctrl-C then comes after the file replaced its
// target or was removed, never between.
class StopSignalsHeld
{
public:
    StopSignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int number : stopSignalNumbers)
            sigaddset(&set, number);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous;
};

// A new temporary file beside target, opened for writing: its descriptor and name, or -1 with errno.
int makeTemporaryBeside(const std::string& target, std::string& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temp = temporaryNameBeside(target, "/", static_cast<unsigned long>(::getpid()), attempt);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// A regular file (or none yet): a new file beside the target, which then replaces it in one step. The
// old file's mode, owner and group go to the new one (the owner only where the system allows it).
int replaceWhole(const std::string& target, const struct stat* old, const OutputPieces& content)
{
    const StopSignalsHeld held;
    std::string temp;
    const int fd = makeTemporaryBeside(target, temp);
    if (fd < 0)
        return errno;
    if (old != nullptr)
    {
        if (::fchown(fd, old->st_uid, old->st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0)
        {
            // Not allowed to give the file away: it stays ours, as a file we make always is.
        }
        ::fchmod(fd, old->st_mode & 07777);
    }
    int result = writeAll(fd, content);
    if (result == 0 && ::fsync(fd) != 0)
        result = errno;
    if (::close(fd) != 0 && result == 0)
        result = errno;
    if (result == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        result = errno;
    if (result != 0)
        ::unlink(temp.c_str());
    return result;
}
// How an output at a path is written.
enum class OutputKind
{
    Refused,     // it cannot be (the error says why)
    NewFile,     // nothing there yet: made whole beside it
    RegularFile, // replaced whole
    Stream,      // a device or a FIFO: written where it is
    LinkedFile,  // a file with more than one name: written in place, truncated first
    Descriptor   // one of this program's open descriptors (/dev/stdout, /dev/fd/N): written through it
};

// 0 when fd is open for writing, else the error.
int writableDescriptor(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}

// What stands at path: target is where its links lead, st what is there (for an existing file).
OutputKind examineOutput(const std::string& path, std::string& target, struct stat& st, int& error)
{
    target = path;
    error = 0;
    if (descriptorNamed(path) >= 0)
        return OutputKind::Descriptor;
    if (path.empty() || path.back() == '/')
        error = EISDIR;
    else if (!followLinks(target))
        error = errno;
    else if (::stat(target.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            return OutputKind::NewFile;
        error = errno;
    }
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        return OutputKind::Stream;
    else
        return st.st_nlink > 1 ? OutputKind::LinkedFile : OutputKind::RegularFile;
    return OutputKind::Refused;
}

// The output can be opened for writing now. A FIFO with no reader cannot (ENXIO); one with a reader stays
// open for the output, since closing it would tell the reader that the output has ended.
int tryStream(const std::string& target, const struct stat& st)
{
    const int held = S_ISFIFO(st.st_mode) ? takeHeldFifo(target) : -1;
    int fd = held;
    while (fd < 0)
    {
        fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 || errno != EINTR)
            break;
    }
    if (fd < 0)
        return errno;
    if (S_ISFIFO(st.st_mode))
        holdFifo(target, fd);
    else
        ::close(fd);
    return 0;
}

// A temporary file can be made beside target (and is removed again at once).
int tryTemporaryBeside(const std::string& target)
{
    const StopSignalsHeld held;
    std::string temp;
    const int fd = makeTemporaryBeside(target, temp);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return 0;
}
} // namespace

bool writeOutputFile(const std::string& path, const OutputPieces& content, std::string& reason)
{
    std::string target;
    struct stat st;
    int result = 0;
    switch (examineOutput(path, target, st, result))
    {
    case OutputKind::Refused:
        break;
    case OutputKind::NewFile:
        result = replaceWhole(target, nullptr, content);
        break;
    case OutputKind::RegularFile:
        result = replaceWhole(target, &st, content);
        break;
    case OutputKind::Stream:
        result = writeInPlace(target, content, false);
        break;
    case OutputKind::LinkedFile:
        result = writeInPlace(target, content, true);
        break;
    case OutputKind::Descriptor:
        result = writableDescriptor(descriptorNamed(path));
        if (result == 0)
            result = writeAll(descriptorNamed(path), content);
        break;
    }
    if (result != 0)
        reason = std::strerror(result);
    return result == 0;
}

bool outputCanBeMade(const std::string& path, std::string& reason)
{
    std::string target;
    struct stat st;
    int result = 0;
    switch (examineOutput(path, target, st, result))
    {
    case OutputKind::Refused:
        break;
    case OutputKind::NewFile:
    case OutputKind::RegularFile:
        result = tryTemporaryBeside(target);
        break;
    case OutputKind::Stream:
        result = tryStream(target, st);
        break;
    case OutputKind::LinkedFile:
        result = ::access(target.c_str(), W_OK) == 0 ? 0 : errno;
        break;
    case OutputKind::Descriptor:
        result = writableDescriptor(descriptorNamed(path));
        break;
    }
    if (result == ENXIO && S_ISFIFO(st.st_mode))
        reason = "no process reads this FIFO: start its reader first";
    else if (result != 0)
        reason = std::strerror(result);
    return result == 0;
}
