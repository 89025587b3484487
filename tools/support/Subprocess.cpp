/*
 * Forks a child, connects its streams and follows it until it is reaped. start and run share
 * forkChild, which returns true in both processes, so each then branches on pid being 0. waitUntil
 * polls and kill blocks; both hand a reaped child to reaped, which records status and times, and
 * otherwise let forget drop the pid. A positive pid therefore means a child not yet reaped, and no
 * second one can start until it is gone.
 */
#include "tools/support/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace
{
// In the child, between fork and exec: only async-signal-safe calls.
void redirect(int from, int to)
{
    // The copy made by dup2 is not close-on-exec, so the stream survives exec even when the
    // caller's descriptor does not.
    if (from >= 0 && from != to)
        ::dup2(from, to);
}
} // namespace

bool Subprocess::forkChild(const Setup& setup, std::string& error)
{
    if (pid > 0)
    {
        error = "a child already runs";
        return false;
    }
    const pid_t parent = ::getpid();
    // What this process has buffered must not be written a second time by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    ended = false;
    status = 0;
    cpu = wall = 0.0;
    startTime = Clock::now();
    pid = ::fork();
    if (pid < 0)
    {
        error = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0)
    {
#ifdef __linux__
        if (setup.dieWithParent)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // A parent that died before prctl took effect sends no signal any more; the changed
            // parent pid shows that case.
            if (::getppid() != parent)
                _exit(127);
        }
#endif
        (void)parent;
        // Ignored signals and the blocked mask both survive exec, so each is reset here.
        if (setup.defaultStopSignals)
        {
            for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
                ::signal(number, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
        }
        redirect(setup.in, STDIN_FILENO);
        redirect(setup.out, STDOUT_FILENO);
        redirect(setup.err, STDERR_FILENO);
        if (setup.closeOut)
            ::close(STDOUT_FILENO);
        if (setup.closeErr)
            ::close(STDERR_FILENO);
        if (!setup.workingDirectory.empty() && ::chdir(setup.workingDirectory.c_str()) != 0)
            _exit(127);
        return true;
    }
    track = setup.track;
    if (track != nullptr)
        track(pid, true);
    return true;
}

bool Subprocess::start(const std::string& path, const std::vector<std::string>& argv, const Setup& setup,
                       std::string& error)
{
    // Built before the fork: the child only execs.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!forkChild(setup, error))
        return false;
    if (pid == 0)
    {
        ::execv(path.c_str(), args.data());
        // Reached only when execv failed; _exit skips the exit handlers copied from the parent.
        _exit(127);
    }
    return true;
}

bool Subprocess::run(const std::function<int()>& body, const Setup& setup, std::string& error)
{
    if (!forkChild(setup, error))
        return false;
    if (pid == 0)
    {
        const int code = body();
        // _exit does not flush stdio, so what body printed would be lost without this.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    return true;
}

bool Subprocess::waitUntil(Clock::time_point deadline)
{
    while (pid > 0)
    {
        int st = 0;
        rusage usage{};
        const pid_t r = ::wait4(pid, &st, WNOHANG, &usage);
        if (r == pid)
        {
            reaped(st, usage);
            return true;
        }
        if (r < 0 && errno != EINTR)
        {
            // Not ours to wait for any more (reaped elsewhere): nothing left to stop.
            forget();
            return false;
        }
        // Checked after the poll, so a deadline already past still reaps a child that has ended.
        if (Clock::now() >= deadline)
            return false;
        ::usleep(2000);
    }
    return false;
}

void Subprocess::kill()
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int st = 0;
    rusage usage{};
    pid_t r;
    while ((r = ::wait4(pid, &st, 0, &usage)) < 0 && errno == EINTR)
    {
    }
    if (r == pid)
        reaped(st, usage);
    else
        forget();
}

void Subprocess::stop(std::chrono::milliseconds grace)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // False also when the child was reaped elsewhere; pid is then -1 and kill returns at once.
    if (!waitUntil(Clock::now() + grace))
        kill();
}

int Subprocess::exitCode() const
{
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Subprocess::reaped(int waitStatus, const rusage& usage)
{
    wall = std::chrono::duration<double>(Clock::now() - startTime).count();
    // 1.6 s user and 0.7 s system add up as 1 + 1300000 / 1e6 = 2.3 s.
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    maxRss = usage.ru_maxrss;
    status = waitStatus;
    ended = true;
    forget();
}

void Subprocess::forget()
{
    // Called before pid is cleared, since the callback needs the number it was given at the start.
    if (track != nullptr)
        track(pid, false);
    pid = -1;
}
