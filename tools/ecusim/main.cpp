#include "tools/ecusim/ControlUnitSimulator.h"
#include "tools/ecusim/PortLine.h"
#include "tools/ecusim/SimulatorOptions.h"
#include "tools/support/PseudoTerminal.h"
#include "tools/support/ToolSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

// The stop signals are blocked except while the loop waits, so none slips in between a check of the
// flag and the wait; then the device and its symlink are always cleaned up. Gives the mask for the wait.
sigset_t blockStopSignals()
{
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopSignals, signal);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&waitMask, signal);
    return waitMask;
}

// A session leader with no terminal takes the first terminal it opens as its own (Wine's server
// does): then it, not the program that opened the port, gets the hang-up when the device goes.
// The device as our own controlling terminal first makes that impossible.
bool takeAsControllingTerminal(const SimulatorOptions& options, PseudoTerminal& terminal, std::string& error)
{
    if (options.ownSession && ::ioctl(terminal.deviceFd(), TIOCSCTTY, 0) != 0)
    {
        error = "cannot take " + terminal.devicePath() + " as controlling terminal: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool openTerminal(const SimulatorOptions& options, PseudoTerminal& terminal, std::string& error)
{
    if (options.ownSession && ::setsid() < 0)
    {
        error = std::string("cannot start a session of its own: ") + std::strerror(errno);
        return false;
    }
    return terminal.open(options.link, error) && takeAsControllingTerminal(options, terminal, error);
}

// --vanish: the device goes away (with its link) and later a new one takes its place, named on a
// further line of output, the link leading to it. Our own controlling terminal that hangs up would send
// us SIGHUP, which is no request to stop. The stop signals are blocked here, so it stays pending even
// while ignored; setting it to be ignored once more after the close discards it.
void leave(PseudoTerminal& terminal)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &previous);
    terminal.close();
    sigaction(SIGHUP, &ignore, nullptr);
    sigaction(SIGHUP, &previous, nullptr);
    std::fprintf(stderr, "ecusim: the device went away\n");
}

bool comeBack(const SimulatorOptions& options, PseudoTerminal& terminal, std::string& error)
{
    if (!terminal.open(options.link, error) || !takeAsControllingTerminal(options, terminal, error))
        return false;
    std::printf("%s\n", terminal.portName().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "ecusim: the device is back as %s\n", terminal.devicePath().c_str());
    return true;
}
// --help and --version: the text on standard output; an answer that did not reach it is no success.
int showHelpOrVersion(const SimulatorOptions& options)
{
    // The help is longer than the stream's buffer: its first write may fail already, with the reason.
    errno = 0;
    if (options.help)
        std::fputs(simulatorUsage().c_str(), stdout);
    else
        std::printf("ecusim %s\n", SERIALTEST_VERSION);
    const int cause = std::fflush(stdout) != 0 || std::ferror(stdout) ? (errno != 0 ? errno : EIO) : 0;
    if (cause == 0)
        return 0;
    std::fprintf(stderr, "ecusim: cannot write standard output: %s\n", std::strerror(cause));
    return 1;
}

// The line served: the simulator's own pseudo-terminal, or the serial device of --port.
struct ServedLine
{
    PseudoTerminal terminal;
    PseudoTerminalLine terminalLine{terminal};
    PortLine portLine;
    SimulatorLine* line = &terminalLine;
    std::string name; // what the tool is to open
    std::string device;

    bool open(const SimulatorOptions& options, std::string& error)
    {
        if (options.port.empty())
        {
            if (!openTerminal(options, terminal, error))
                return false;
            name = terminal.portName();
            device = terminal.devicePath();
            return true;
        }
        if (!portLine.open(options.port, options.baud, error))
            return false;
        line = &portLine;
        name = device = options.port;
        return true;
    }
};

// The first line of standard output is the device, for scripts and tests to read; standard error says
// what is served.
void announce(const SimulatorOptions& options, const ServedLine& served)
{
    std::printf("%s\n", served.name.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "ecusim: device %s, request \"%s\", answers of %u bytes, %s\n",
                 served.device.c_str(), options.command.c_str(), options.length,
                 options.baud != 0 ? ("paced at " + std::to_string(options.baud) + " baud").c_str()
                                   : "unpaced");
}

int fail(const std::string& error)
{
    std::fprintf(stderr, "ecusim: %s\n", error.c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    // A closed standard output (a pipe into head) fails the writes; the device is still served.
    std::signal(SIGPIPE, SIG_IGN);
    SimulatorOptions options;
    std::string error;
    if (!parseSimulatorOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "ecusim: %s\nTry ecusim --help.\n", error.c_str());
        return 2;
    }
    if (options.help || options.version)
        return showHelpOrVersion(options);

    const sigset_t waitMask = blockStopSignals();
    catchToolSignals(onStopSignal);
    ServedLine served;
    if (!served.open(options, error))
        return fail(error);
    ControlUnitSimulator simulator(options, *served.line);
    PseudoTerminal& terminal = served.terminal;
    simulator.onVanish([&terminal] { leave(terminal); },
                       [&options, &terminal](std::string& e) { return comeBack(options, terminal, e); });
    if (!simulator.placeJunk(error))
        return fail(error);
    announce(options, served);

    const bool ok = simulator.run(stopRequested, waitMask, error);
    served.line->close();
    if (!ok)
        std::fprintf(stderr, "ecusim: %s\n", error.c_str());
    std::fprintf(stderr,
                 "ecusim: %s after %lu requests, %lu answers sent, %lu stray bytes, %lu requests while "
                 "answering\n",
                 simulator.hungUp() ? "hung up" : "stopped", simulator.requests(), simulator.answers(),
                 simulator.strayBytes(), simulator.requestsWhileAnswering());
    return ok ? 0 : 1;
}
