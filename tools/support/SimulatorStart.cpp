/*
 * Launches the simulator with its output on a pipe, then blocks until the first line, the device
 * name, arrives or the deadline passes.
 */
#include "tools/support/SimulatorStart.h"

#include "tools/support/PosixIo.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

bool startSimulator(Subprocess& process, const std::string& path, const std::vector<std::string>& args,
                    Subprocess::Setup setup, SimulatorStarted& started)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        started.error = "pipe failed";
        return false;
    }
    const UniqueFd readEnd(out[0]);
    UniqueFd writeEnd(out[1]);
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    setup.out = writeEnd.get();
    if (!process.start(path, argv, setup, started.error))
        return false;
    // Closed before reading: while this copy stays open, a child that exits early gives no end of
    // file, and the read would last the full 5 s.
    writeEnd.reset();
    if (!readLine(readEnd.get(), SteadyClock::now() + std::chrono::seconds(5), started.device) ||
        started.device.empty())
    {
        started.error = "ecusim did not name its device within 5 s";
        return false;
    }
    return true;
}
