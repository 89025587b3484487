#include "platform/AtomicFile.h"
#include "platform/TemporaryName.h"
#include "platform/posix/LinkTarget.h"

#include <cerrno>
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

// Devices, FIFOs and files with several names: written where they are. A FIFO is opened without waiting
// for its reader; the writes then wait as usual.
int writeInPlace(const std::string& path, const std::string& content, bool truncate)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : 0));
    while (fd < 0 && errno == EINTR);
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
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&set, number);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous;
};

// A regular file (or none yet): a new file beside the target, which then replaces it in one step. The
// old file's mode, owner and group go to the new one (the owner only where the system allows it).
int replaceWhole(const std::string& target, const struct stat* old, const std::string& content)
{
    const StopSignalsHeld held;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = temporaryNameBeside(target, "/", static_cast<unsigned long>(::getpid()), attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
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
} // namespace

bool writeOutputFile(const std::string& path, const std::string& content, std::string& reason)
{
    std::string target = path;
    int result = 0;
    struct stat st;
    if (path.empty() || path.back() == '/')
        result = EISDIR;
    else if (!followLinks(target))
        result = errno;
    else if (::stat(target.c_str(), &st) != 0)
        result = errno == ENOENT ? replaceWhole(target, nullptr, content) : errno;
    else if (S_ISDIR(st.st_mode))
        result = EISDIR;
    else if (!S_ISREG(st.st_mode))
        result = writeInPlace(target, content, false);
    else if (st.st_nlink > 1)
        result = writeInPlace(target, content, true);
    else
        result = replaceWhole(target, &st, content);
    if (result != 0)
        reason = std::strerror(result);
    return result == 0;
}
