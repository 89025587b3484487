#include "platform/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace
{
// The children a second stop signal reaches: a fixed table, as a signal handler may not allocate.
const int maxChildren = 256;
volatile std::sig_atomic_t childIds[maxChildren];

void track(pid_t pid, bool alive)
{
    for (int i = 0; i < maxChildren; ++i)
        if (alive ? childIds[i] == 0 : childIds[i] == pid)
        {
            childIds[i] = alive ? pid : 0;
            return;
        }
}

// A file for a standard stream (the null device for an empty path), close-on-exec in this process.
int openOutput(const std::string& path)
{
    return ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeChild(const char* path, char* const* argv, const int streams[3], pid_t parent)
{
    ::setpgid(0, 0);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent went before the request took effect: the child ends as it would have been told to.
    if (::getppid() != parent)
        ::_exit(128 + SIGTERM);
#else
    (void)parent;
#endif
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(streams[fd], fd) < 0)
            ::_exit(127);
    ::execv(path, argv);
    ::_exit(127);
}
} // namespace

ChildProgram::~ChildProgram()
{
    kill();
}

bool ChildProgram::start(const std::string& path, const std::vector<std::string>& args,
                         const std::string& outPath, const std::string& errPath, std::string& error)
{
    const int streams[3] = {::open("/dev/null", O_RDONLY | O_CLOEXEC), openOutput(outPath),
                            openOutput(errPath)};
    const auto closeStreams = [&]
    {
        for (const int fd : streams)
            if (fd >= 0)
                ::close(fd);
    };
    if (streams[0] < 0 || streams[1] < 0 || streams[2] < 0)
    {
        error = std::strerror(errno);
        closeStreams();
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(path.c_str(), argv.data(), streams, parent);
    const int forkError = errno;
    closeStreams();
    if (pid < 0)
    {
        error = std::strerror(forkError);
        return false;
    }
    // Also from here, so the group exists before a signal is passed on to it.
    ::setpgid(pid, pid);
    handle = pid;
    running = true;
    status = -1;
    track(pid, true);
    return true;
}

void ChildProgram::forget()
{
    track(static_cast<pid_t>(handle), false);
    running = false;
}

bool ChildProgram::ended()
{
    if (!running)
        return true;
    int waitStatus = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(handle), &waitStatus, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR))
        return false;
    if (done < 0)
        status = 1;
    else
        status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    forget();
    return true;
}

bool ChildProgram::waitFor(int ms)
{
    for (int waited = 0; !ended(); waited += 5)
    {
        if (waited >= ms)
            return false;
        ::usleep(5000);
    }
    return true;
}

void ChildProgram::askToStop(int number) const
{
    if (running)
        ::kill(static_cast<pid_t>(handle), number);
}

void ChildProgram::kill()
{
    if (!running)
        return;
    ::kill(static_cast<pid_t>(handle), SIGKILL);
    int waitStatus = 0;
    while (::waitpid(static_cast<pid_t>(handle), &waitStatus, 0) < 0 && errno == EINTR)
    {
    }
    status = 128 + SIGKILL;
    forget();
}

void ChildProgram::askAllToStop(int number)
{
    for (int i = 0; i < maxChildren; ++i)
        if (childIds[i] != 0)
            ::kill(static_cast<pid_t>(childIds[i]), number);
}
