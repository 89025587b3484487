#include "tools/ecusim/SimulatorOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
bool parseUnsigned(const std::string& text, unsigned& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed > UINT_MAX)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

bool parseSplit(const std::string& text, SimulatorOptions& options)
{
    const std::string::size_type colon = text.find(':');
    if (!parseUnsigned(text.substr(0, colon), options.splitAt))
        return false;
    options.split = true;
    options.splitUntilNextRequest = colon == std::string::npos;
    return options.splitUntilNextRequest || parseUnsigned(text.substr(colon + 1), options.splitGapMs);
}
} // namespace

std::string simulatorUsage()
{
    return "Usage: ecusim [options]\n"
           "Simulated engine-control unit on a pseudo-terminal. Prints the device to give serialtest as\n"
           "the first line of standard output, then answers every request until a signal (or --hangup).\n"
           "\n"
           "  --command TEXT   request that is answered (default D)\n"
           "  --length N       answer length in bytes, 0 to 65536 (default 64); byte 0 is the request\n"
           "                   counter (modulo 256, from 0), byte p is p modulo 256\n"
           "  --delay MS       wait MS milliseconds before answering (default 0)\n"
           "  --baud RATE      pace the line: each byte takes its 8N1 wire time (10 bits); the request's\n"
           "                   own bytes count too, so 1 + 64 bytes at 19200 give at most 29.5 answers/s\n"
           "                   (default: unpaced)\n"
           "  --drop K         give no answer to every K-th request (the counter still advances)\n"
           "  --split POS[:MS] send the first POS bytes of each answer, the rest MS milliseconds later;\n"
           "                   without MS the rest waits for the next request and goes out before its "
           "answer\n"
           "  --junk N         N junk bytes (0xEE, at most 65536) are waiting in the device before the "
           "first\n"
           "                   request\n"
           "  --hangup M       hang up (close the device) once M answers went out, then exit; with 0, at\n"
           "                   the first request, which gets no answer\n"
           "  --flood          send answer-shaped bytes without pause, regardless of requests\n"
           "  --garbage        answer with random bytes, about half of the answers cut short\n"
           "  --seed S         seed for --garbage (default 1)\n"
           "  --link PATH      also make PATH a symlink to the device (PATH must not exist yet); removed on\n"
           "                   exit if it is still that link\n"
           "  --own-session    start a session of its own with the device as its controlling terminal,\n"
           "                   so no program that opens the device later takes it as its own terminal\n"
           "                   (Wine's server would, and would get the hang-up when the device goes)\n"
           "  --port PATH      serve the serial device PATH (an adapter, a UART) instead of a\n"
           "                   pseudo-terminal: raw 8N1, no flow control, at --baud when given (and paced\n"
           "                   to it); PATH is the first line of output; --hangup closes the device\n"
           "  --help           this text\n"
           "\n"
           "Ends cleanly on SIGINT, SIGTERM or SIGHUP; the device disappears with the program.\n";
}

bool parseSimulatorOptions(int argc, char** argv, SimulatorOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        const std::string::size_type eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos)
        {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const auto takeValue = [&]()
        {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        const auto number = [&](unsigned& field) { return takeValue() && parseUnsigned(value, field); };
        // A size the simulator allocates and writes out: bounded, so that it cannot grow to gigabytes.
        const auto size = [&](unsigned& field)
        {
            if (!number(field))
                return false;
            if (field <= maxSimulatedLength)
                return true;
            error = name + " takes 0 to " + std::to_string(maxSimulatedLength) +
                    " (the largest answer serialtest accepts), not " + value;
            return false;
        };

        bool ok = true;
        if (name == "--help" || name == "-h")
            options.help = true;
        else if (name == "--flood")
            options.flood = true;
        else if (name == "--garbage")
            options.garbage = true;
        else if (name == "--own-session")
            options.ownSession = true;
        else if (name == "--command")
            ok = takeValue() && !value.empty() && (options.command = value, true);
        else if (name == "--link")
            ok = takeValue() && !value.empty() && (options.link = value, true);
        else if (name == "--port")
            ok = takeValue() && !value.empty() && (options.port = value, true);
        else if (name == "--length")
            ok = size(options.length);
        else if (name == "--delay")
            ok = number(options.delayMs);
        else if (name == "--baud")
            ok = number(options.baud);
        else if (name == "--drop")
            ok = number(options.dropEvery);
        else if (name == "--junk")
            ok = size(options.junk);
        else if (name == "--hangup")
            ok = number(options.hangupAfter) && (options.hangup = true);
        else if (name == "--seed")
            ok = number(options.seed);
        else if (name == "--split")
            ok = takeValue() && parseSplit(value, options);
        else
        {
            error = "unknown option: " + name;
            return false;
        }
        if (!ok)
        {
            if (error.empty())
                error = "bad or missing value for " + name;
            return false;
        }
    }
    if (!options.port.empty() && (!options.link.empty() || options.ownSession))
    {
        error = "--link and --own-session are for the simulator's own pseudo-terminal, not for --port";
        return false;
    }
    return true;
}
