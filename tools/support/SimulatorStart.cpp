/*
 * Launches a child with its standard output on a pipe and waits up to five seconds for its first
 * line, which becomes the device name.
 */
#include "tools/support/SimulatorStart.h"

#include "tools/support/PosixIo.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

bool startSimulator(Subprocess& process, const std::string& path, const std::vector<std::string>& args,
                    Subprocess::Setup setup, std::string& device, std::string& error)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        error = "pipe failed";
        return false;
    }
    const UniqueFd readEnd(out[0]);
    UniqueFd writeEnd(out[1]);
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    setup.out = writeEnd.get();
    if (!process.start(path, argv, setup, error))
        return false;
    // The child has its own copy; with this one closed, a child that exits early gives end of file
    // at once instead of a full wait.
    writeEnd.reset();
    if (!readLine(readEnd.get(), SteadyClock::now() + std::chrono::seconds(5), device) || device.empty())
    {
        error = "ecusim did not name its device within 5 s";
        return false;
    }
    return true;
}
