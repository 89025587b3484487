/*
 * Descriptor and file helpers for the tools. The waits share one fixed deadline on the steady
 * clock, so repeated waits after partial transfers or signals do not add up.
 */
#include "tools/support/PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

void UniqueFd::reset(int next)
{
    if (fd >= 0)
        ::close(fd);
    fd = next;
}

int msUntil(SteadyClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A passed deadline gives 0, a poll without waiting; a negative timeout would wait forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitReady(int fd, short events, SteadyClock::time_point deadline)
{
    pollfd p = {fd, events, 0};
    for (;;)
    {
        const int r = ::poll(&p, 1, msUntil(deadline));
        // Errors and hang-ups count as ready too; the caller's read or write then reports them.
        if (r > 0)
            return true;
        // After a signal the loop polls again with only the time left.
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, const std::string& bytes, SteadyClock::time_point deadline)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Writing comes first, waiting only when nothing was taken.
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else if (!waitReady(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

bool readLine(int fd, SteadyClock::time_point deadline, std::string& line)
{
    std::string text;
    while (text.find('\n') == std::string::npos)
    {
        if (!waitReady(fd, POLLIN, deadline))
            break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string::size_type end = text.find('\n');
    if (end == std::string::npos)
        return false;
    // Bytes read beyond the newline are dropped.
    line = text.substr(0, end);
    return true;
}

std::string readWholeFile(const std::string& path)
{
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened looks like an empty one.
    if (f == nullptr)
        return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}
