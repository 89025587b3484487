/*
 * Turns the command line into a SimulatorOptions and holds the help text. The loop over argv
 * separates "--name=VALUE" and hands one option at a time to applyOption, which finds the name in
 * a table for its kind of value and writes the field through a pointer to member; --split and
 * --vanish have parsers of their own. The first bad option ends the parse with a message, and
 * fields set before it stay changed. Rules between options are checked after the last argument, so
 * their order on the command line does not matter.
 */
#include "tools/ecusim/SimulatorOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
// Decimal digits and nothing else; value is written only on success.
bool parseUnsigned(const std::string& text, unsigned& value)
{
    // strtoul would skip leading white space and take a sign, "-1" coming out as a huge number.
    // Asking for a digit first refuses both.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // Overflow shows only in errno, which strtoul leaves alone on success: an old error left in it
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    // "12x" stops at the x, so *end is not the terminator. The comparison matters where unsigned
    // long is wider than unsigned: 4294967296 then parses without an error but does not fit a
    // 32-bit value.
    if (errno != 0 || *end != '\0' || parsed > UINT_MAX)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

// POS[:MS][/K]
bool parseSplit(const std::string& text, SimulatorOptions& options)
{
    // "3:50/2" gives splitEvery 2, splitAt 3 and splitGapMs 50. /K comes off first, so that what
    // remains is POS[:MS]; without a slash splitEvery keeps its value.
    const std::string::size_type slash = text.find('/');
    if (slash != std::string::npos &&
        (!parseUnsigned(text.substr(slash + 1), options.splitEvery) || options.splitEvery == 0))
        return false;
    // With no slash the position is npos and substr takes the whole text; the colon below works
    // the same way.
    const std::string split = text.substr(0, slash);
    const std::string::size_type colon = split.find(':');
    if (!parseUnsigned(split.substr(0, colon), options.splitAt))
        return false;
    options.split = true;
    options.splitUntilNextRequest = colon == std::string::npos;
    // "3" ends here as a success, with no gap to read. "3:" fails, since the empty text after the
    // colon is no number, while "3:0" is a gap of 0 ms.
    return options.splitUntilNextRequest || parseUnsigned(split.substr(colon + 1), options.splitGapMs);
}

// Seconds with up to three decimals ("2", "0.5"), as whole milliseconds.
bool parseSeconds(const std::string& text, unsigned& ms)
{
    const std::string::size_type dot = text.find('.');
    unsigned whole = 0;
    // The bound keeps whole * 1000 from wrapping: with a 32-bit unsigned, 4294967 is the largest
    // whole part taken.
    if (!parseUnsigned(text.substr(0, dot), whole) || whole > UINT_MAX / 1000)
        return false;
    unsigned fraction = 0;
    if (dot != std::string::npos)
    {
        const std::string digits = text.substr(dot + 1);
        // "2." and "0.1234" are refused, not rounded.
        if (digits.empty() || digits.size() > 3 || !parseUnsigned(digits, fraction))
            return false;
        // Pads to three places, since the digits count from the left: "5" becomes 500, "05"
        // becomes 50, "050" stays 50.
        for (std::size_t i = digits.size(); i < 3; ++i)
            fraction *= 10;
    }
    ms = whole * 1000 + fraction;
    // The sum can still wrap: 4294967.295 just fits 32 bits, 4294967.296 wraps to 0. A wrapped sum
    // is smaller than the fraction added, which is what this tests.
    return ms >= fraction;
}

// AFTER:SECONDS, both required.
bool parseVanish(const std::string& text, SimulatorOptions& options)
{
    const std::string::size_type colon = text.find(':');
    // "2:0.5" gives vanishAfter 2 and vanishMs 500. The flag is set only once both halves have
    // parsed.
    if (colon == std::string::npos || !parseUnsigned(text.substr(0, colon), options.vanishAfter) ||
        !parseSeconds(text.substr(colon + 1), options.vanishMs))
        return false;
    options.vanish = true;
    return true;
}
} // namespace

// The defaults and limits in this text are written by hand and must follow SimulatorOptions and
// maxSimulatedLength when those change. The rate under --baud is 65 bytes of 10 bits, 650 bits:
// 19200 / 650 is about 29.5.
std::string simulatorUsage()
{
    // At most 79 columns; each option as "--name=VALUE" (the bash completion reads the value's kind).
    return "Usage: ecusim [OPTION]...\n"
           "A simulated engine-control unit on a pseudo-terminal. Prints the device to give\n"
           "serialtest as the first line of standard output, then answers every request\n"
           "until a signal (or --hangup).\n"
           "\n"
           "The answers:\n"
           "      --command=TEXT      request that is answered (default D)\n"
           "      --length=N          answer length in bytes, 0 to 65536 (default 64); byte\n"
           "                          0 is the request counter (modulo 256, from 0), byte p\n"
           "                          is p modulo 256\n"
           "      --delay=MS          wait MS milliseconds before answering (default 0)\n"
           "      --drop=K            give no answer to every K-th request (the counter\n"
           "                          still advances; default 0, answer all)\n"
           "      --split=POS[:MS][/K]\n"
           "                          send the first POS bytes of each answer (of every\n"
           "                          K-th, with /K), the rest MS milliseconds later;\n"
           "                          without MS the rest waits for the next request and\n"
           "                          goes out before its answer\n"
           "      --garbage           answer with random bytes, about half of them cut\n"
           "                          short\n"
           "      --seed=S            seed for --garbage (default 1)\n"
           "      --flood             send answer-shaped bytes without pause, regardless of\n"
           "                          requests\n"
           "\n"
           "The line:\n"
           "      --baud=RATE         pace the line: each byte takes its 8N1 wire time (10\n"
           "                          bits), the request's own bytes too, so 1 + 64 bytes\n"
           "                          at 19200 give at most 29.5 answers/s (default:\n"
           "                          unpaced)\n"
           "      --junk=N            N junk bytes (0xEE, at most 65536) wait in the device\n"
           "                          before the first request (default 0)\n"
           "      --hangup=M          hang up (close the device) once M answers went out,\n"
           "                          then exit; with 0, at the first request, which gets\n"
           "                          no answer\n"
           "      --vanish=AFTER:SECONDS\n"
           "                          the device goes away once AFTER answers went out and\n"
           "                          were read, and comes back SECONDS later (decimals\n"
           "                          allowed: 0.5) as a new device, named on a further\n"
           "                          line of output; --link then leads to the new device\n"
           "      --link=PATH         also make PATH a symlink to the device (PATH must not\n"
           "                          exist yet); removed on exit if it is still that link\n"
           "      --own-session       a session of its own with the device as its\n"
           "                          controlling terminal, so no program that opens the\n"
           "                          device later takes it as its own (Wine's server\n"
           "                          would, and would get the hang-up when the device\n"
           "                          goes)\n"
           "      --port=PORT         serve the serial device PORT (an adapter, a UART)\n"
           "                          instead of a pseudo-terminal: raw 8N1, no flow\n"
           "                          control, at --baud when given (and paced to it); PORT\n"
           "                          is the first line of output; --hangup closes the\n"
           "                          device\n"
           "\n"
           "Other:\n"
           "  -h, --help              show this help and exit\n"
           "  -V, --version           show the version and exit\n"
           "\n"
           "Ends cleanly on SIGINT, SIGTERM or SIGHUP; the device disappears with the\n"
           "program. Exit status: 0 a clean end; 1 the device could not be made or served;\n"
           "2 a usage error.\n";
}

namespace
{
// The options by the kind of value they take.
struct FlagOption
{
    const char* name;
    // Names a field without an object; applyOption joins it to the options being filled. A new
    // option of this kind needs only a table row, its field and its help text.
    bool SimulatorOptions::*field;
};
const FlagOption flagOptions[] = {{"--help", &SimulatorOptions::help},
                                  {"-h", &SimulatorOptions::help},
                                  {"--version", &SimulatorOptions::version},
                                  {"-V", &SimulatorOptions::version},
                                  {"--flood", &SimulatorOptions::flood},
                                  {"--garbage", &SimulatorOptions::garbage},
                                  {"--own-session", &SimulatorOptions::ownSession}};

// A text that must not be empty.
struct TextOption
{
    const char* name;
    std::string SimulatorOptions::*field;
};
const TextOption textOptions[] = {{"--command", &SimulatorOptions::command},
                                  {"--link", &SimulatorOptions::link},
                                  {"--port", &SimulatorOptions::port}};

// A plain decimal. A size is one the simulator allocates and writes out: bounded, so that it cannot grow
// to gigabytes. setsAlso, when not null, is set true by the option.
struct NumberOption
{
    const char* name;
    unsigned SimulatorOptions::*field;
    // Limits the value to maxSimulatedLength; the other numbers may use the whole range of
    // unsigned.
    bool isSize;
    // Needed where 0 is a real request: "--hangup=0" hangs up at the first request, so the number
    // alone cannot tell whether the option was given.
    bool SimulatorOptions::*setsAlso;
};
const NumberOption numberOptions[] = {
    {"--length", &SimulatorOptions::length, true, nullptr},
    {"--delay", &SimulatorOptions::delayMs, false, nullptr},
    {"--baud", &SimulatorOptions::baud, false, nullptr},
    {"--drop", &SimulatorOptions::dropEvery, false, nullptr},
    {"--junk", &SimulatorOptions::junk, true, nullptr},
    {"--hangup", &SimulatorOptions::hangupAfter, false, &SimulatorOptions::hangup},
    {"--seed", &SimulatorOptions::seed, false, nullptr}};

// N is deduced from the table, so a row added to it is searched without a count to maintain. Null
// when no row has the name.
template <typename Option, std::size_t N>
const Option* findOption(const Option (&table)[N], const std::string& name)
{
    for (const Option& option : table)
        if (name == option.name)
            return &option;
    return nullptr;
}

// One option (its value, if it takes one, after "=" or as the next argument): false with error set when
// it is unknown or its value is bad or missing.
bool applyOption(const std::string& name, const std::string* given, int& i, int argc, char** argv,
                 SimulatorOptions& options, std::string& error)
{
    if (const FlagOption* flag = findOption(flagOptions, name))
    {
        options.*(flag->field) = true;
        return true;
    }
    const TextOption* text = findOption(textOptions, name);
    const NumberOption* number = findOption(numberOptions, name);
    // Comes before the check for a value, so that an unknown name at the end of the line is
    // reported as unknown and not as lacking its value.
    if (text == nullptr && number == nullptr && name != "--split" && name != "--vanish")
    {
        error = "unknown option " + name;
        return false;
    }
    if (given == nullptr && i + 1 >= argc)
    {
        error = "bad or missing value for " + name;
        return false;
    }
    // Only the separate form advances i, which is the caller's loop index, so the loop does not
    // read the value again as an option. The next argument is taken as it stands, even if it
    // begins with "--".
    const std::string value = given != nullptr ? *given : argv[++i];
    bool ok = true;
    // The comma expression stores the text and yields true; an empty value stops at the && and
    // leaves the field as it was.
    if (text != nullptr)
        ok = !value.empty() && (options.*(text->field) = value, true);
    else if (number != nullptr)
    {
        unsigned& field = options.*(number->field);
        ok = parseUnsigned(value, field);
        if (ok && number->isSize && field > maxSimulatedLength)
        {
            // Returns at once, or the general message below would replace this one. The field
            // already holds the refused number, so the options are not to be used after a false.
            error = name + " takes 0 to " + std::to_string(maxSimulatedLength) +
                    " (the largest answer serialtest accepts), not " + value;
            return false;
        }
        if (ok && number->setsAlso != nullptr)
            options.*(number->setsAlso) = true;
    }
    else if (name == "--vanish")
        ok = parseVanish(value, options);
    else
        ok = parseSplit(value, options);
    if (!ok)
        error = "bad or missing value for " + name;
    return ok;
}
} // namespace

// Nothing is reset here: the defaults are those of the object the caller passes in.
bool parseSimulatorOptions(int argc, char** argv, SimulatorOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string name = argv[i];
        std::string value;
        const std::string::size_type eq = name.find('=');
        // Only long names are split, so "-h=1" stays whole and is unknown. The first "=" counts:
        // "--command=A=B" gives the value "A=B".
        const bool hasValue = name.rfind("--", 0) == 0 && eq != std::string::npos;
        if (hasValue)
        {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // The null pointer keeps two cases apart: "--command" takes the next argument, while
        // "--command=" has been given an empty value, which is refused.
        if (!applyOption(name, hasValue ? &value : nullptr, i, argc, argv, options, error))
            return false;
    }
    // With --port, main opens no pseudo-terminal, and the link and the session are made only while
    // opening one.
    if (!options.port.empty() && (!options.link.empty() || options.ownSession))
    {
        error = "--link and --own-session are for the simulator's own pseudo-terminal, not for --port";
        return false;
    }
    // The callbacks main registers for vanishing close and reopen the pseudo-terminal, which is
    // not the line served with --port.
    if (!options.port.empty() && options.vanish)
    {
        error = "--vanish is for the simulator's own pseudo-terminal, not for --port";
        return false;
    }
    return true;
}
