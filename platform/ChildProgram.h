#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Another program started by this one, for a run of several ports that runs each port as a program of its
// own: its standard input on the null device, its standard output and error into files. A child still
// running when its owner is destroyed is killed and reaped, so none outlives its owner by accident.
class ChildProgram
{
public:
    ChildProgram() = default;
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts the program at path with args (args[0] is the name it is given) and the UTF-8 paths of the
    // files its standard output and error go to (made or emptied; empty for the null device). POSIX: the
    // child has a process group of its own, so a Ctrl-C at the terminal reaches only this program, which
    // passes it on once (askToStop); on Linux it is sent SIGTERM when this process dies, so it still ends
    // its run cleanly. Windows: the child shares the console and hears its Ctrl-C itself. False with the
    // system's reason when it cannot be started.
    bool start(const std::string& path, const std::vector<std::string>& args, const std::string& outPath,
               const std::string& errPath, std::string& error);
    // True once the child has ended (it is reaped then); never blocks.
    bool ended();
    // Waits up to ms milliseconds for it to end; true when it has.
    bool waitFor(int ms);
    // Once ended: its exit code, or 128 + N when signal N ended it. -1 before, or when it never started.
    int exitStatus() const { return status; }
    // Asks it to end as the stop signal number would (POSIX: sends it; Windows: nothing, as the child
    // hears the console's events itself). Safe in a signal handler.
    void askToStop(int number) const;
    // Ends it at once (and reaps it).
    void kill();

    // Every child started and not yet reaped is asked to end by the stop signal number: for what a second
    // Ctrl-C does (platform/StopSignal.h), so async-signal-safe.
    static void askAllToStop(int number);

private:
    void forget();

    std::intptr_t handle = 0; // POSIX: the process id; Windows: the process handle
    int status = -1;
    bool running = false;
};
