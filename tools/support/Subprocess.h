#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// One child process: a program started with fork and exec, or a function run in a forked copy of this
// process, with its standard streams on descriptors that the caller holds. Waits are bounded; stop() and
// the destructor end it (SIGTERM, then SIGKILL) and reap it, so no child outlives its owner.
// Descriptors the caller does not want the child to keep must be close-on-exec (pipe2, O_CLOEXEC).
class Subprocess
{
public:
    using Clock = std::chrono::steady_clock;

    struct Setup
    {
        // The child's standard input, output and error; -1 leaves the stream as this process has it.
        int in = -1;
        int out = -1;
        int err = -1;
        // Standard output or error closed in the child (the program starts without it).
        bool closeOut = false;
        bool closeErr = false;
        // Its working directory; empty: this process's.
        std::string workingDirectory;
        // Killed when this process dies, even when this process is killed outright (Linux).
        bool dieWithParent = false;
        // The stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2) take their default action
        // in the child, also where this process was started with them ignored (a background job ignores
        // SIGINT and SIGQUIT): for tests of what a program does on Ctrl-C.
        bool defaultStopSignals = false;
        // Told the pid once the child exists (alive) and once it is reaped (not alive), for a signal
        // handler that kills the children still running.
        void (*track)(pid_t pid, bool alive) = nullptr;
    };

    Subprocess() = default;
    ~Subprocess() { stop(); }
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Runs the program at path with the arguments argv (argv[0] included). A program that cannot be
    // started, or a working directory that cannot be entered, shows as exit code 127.
    bool start(const std::string& path, const std::vector<std::string>& argv, const Setup& setup,
               std::string& error);
    // Runs body in a forked copy of this process; its result is the child's exit code.
    bool run(const std::function<int()>& body, const Setup& setup, std::string& error);

    // True when the child has ended (now or before) and was reaped; false when the deadline passed first
    // and it still runs, or when there is no child.
    bool waitUntil(Clock::time_point deadline);
    // Kills it (SIGKILL) and reaps it.
    void kill();
    // Asks it to end (SIGTERM) and kills it when it has not within grace.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    bool running() const { return pid > 0; }
    pid_t id() const { return pid; }
    // The wait status of the ended child (as waitpid gives it).
    int waitStatus() const { return status; }
    // Its exit code; -1 when it did not end by exit (killed by a signal, or not ended).
    int exitCode() const;
    // CPU time (user and system) and wall time from start to reap.
    double cpuSeconds() const { return cpu; }
    double wallSeconds() const { return wall; }
    // The most memory it held at once (its peak resident set), in KiB; 0 before it is reaped.
    long maxRssKiB() const { return maxRss; }

private:
    bool forkChild(const Setup& setup, std::string& error);
    void reaped(int waitStatus, const struct rusage& usage);
    void forget();

    pid_t pid = -1;
    bool ended = false;
    int status = 0;
    double cpu = 0.0;
    double wall = 0.0;
    long maxRss = 0;
    Clock::time_point startTime;
    void (*track)(pid_t, bool) = nullptr;
};
