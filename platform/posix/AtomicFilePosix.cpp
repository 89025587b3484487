#include "platform/AtomicFile.h"
#include "platform/TemporaryName.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error)
{
    const auto failed = [&](const std::string& reason)
    {
        error = "cannot write " + path + ": " + reason;
        return false;
    };
    if (temporaryNameBeside(path, "/", 0, 0).empty())
        return failed("no file name");

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = temporaryNameBeside(path, "/", static_cast<unsigned long>(::getpid()), attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(std::strerror(errno));
    }
    if (fd < 0)
        return failed("no free name for a temporary file");

    std::size_t done = 0;
    int writeErrno = 0;
    while (done < content.size())
    {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            writeErrno = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (writeErrno == 0 && ::fsync(fd) != 0)
        writeErrno = errno;
    if (::close(fd) != 0 && writeErrno == 0)
        writeErrno = errno;
    if (writeErrno == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        writeErrno = errno;
    if (writeErrno != 0)
    {
        ::unlink(temp.c_str());
        return failed(std::strerror(writeErrno));
    }
    return true;
}
