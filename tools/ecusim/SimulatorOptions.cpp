/*
 * Turns the command line into the settings that the simulator runs by, and holds the help text
 * that describes them. Each argument is looked up by name in four tables, one for each kind of
 * value, and the matching entry says which settings field to fill or which parser to call. The
 * arguments are read from left to right, and the combination is checked only after the last one,
 * so the order in which options are given does not matter. A failure ends the parse with false and
 * a message for the user. By then some fields may already have been written, so a caller should
 * use the settings only after true.
 */
#include "tools/ecusim/SimulatorOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
// Accepts decimal digits only, the whole text, up to UINT_MAX, and writes value only on success.
// The other parsers build on this, so an empty part such as the one after the colon in "32:" is
// refused here.
bool parseUnsigned(const std::string& text, unsigned& value)
{
    // strtoul by itself skips leading spaces and takes a sign, turning "-1" into a huge number, so
    // the first character has to be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // strtoul reports overflow through errno and does not reset it on success, so an old value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    // The end pointer catches trailing text such as "12x". The UINT_MAX comparison matters where
    // unsigned long is wider than unsigned and the cast below would cut the number.
    if (errno != 0 || *end != '\0' || parsed > UINT_MAX)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

// POS[:MS][/K]
bool parseSplit(const std::string& text, SimulatorOptions& options)
{
    // The "/K" part is cut off first, then the rest is divided at the colon: "32:20/10" gives
    // splitEvery 10, splitAt 32 and splitGapMs 20. Without a slash, splitEvery keeps the value it
    // came in with. K of 0 is refused because the simulator takes the request number modulo
    // splitEvery.
    const std::string::size_type slash = text.find('/');
    if (slash != std::string::npos &&
        (!parseUnsigned(text.substr(slash + 1), options.splitEvery) || options.splitEvery == 0))
        return false;
    // With no slash the position is npos, and substr then returns the whole text; the colon below
    // relies on the same rule.
    const std::string split = text.substr(0, slash);
    const std::string::size_type colon = split.find(':');
    if (!parseUnsigned(split.substr(0, colon), options.splitAt))
        return false;
    options.split = true;
    // No colon means no gap was given: "32" holds the tail back until the next request, while
    // "32:0" queues it straight after the head.
    options.splitUntilNextRequest = colon == std::string::npos;
    return options.splitUntilNextRequest || parseUnsigned(split.substr(colon + 1), options.splitGapMs);
}

// Seconds with up to three decimals ("2", "0.5"), as whole milliseconds.
bool parseSeconds(const std::string& text, unsigned& ms)
{
    // The part before the dot is required, so ".5" is refused and "0.5" is accepted.
    const std::string::size_type dot = text.find('.');
    unsigned whole = 0;
    // Keeps whole * 1000 within unsigned; with a 32-bit unsigned the largest whole part is
    // 4294967.
    if (!parseUnsigned(text.substr(0, dot), whole) || whole > UINT_MAX / 1000)
        return false;
    unsigned fraction = 0;
    if (dot != std::string::npos)
    {
        const std::string digits = text.substr(dot + 1);
        // A fourth decimal is refused, not rounded, and so is a dot with nothing after it, as in
        // "2.".
        if (digits.empty() || digits.size() > 3 || !parseUnsigned(digits, fraction))
            return false;
        // Scales the digits to thousandths by how many were written, so leading zeros count: "5"
        // becomes 500, "05" becomes 50 and "005" stays 5.
        for (std::size_t i = digits.size(); i < 3; ++i)
            fraction *= 10;
    }
    ms = whole * 1000 + fraction;
    // The sum can still wrap when the whole part is at its limit, and a wrapped sum is smaller
    // than the fraction. With 32 bits, 4294967.296 gives ms 0, below 296, and is refused, while
    // 4294967.295 just fits.
    return ms >= fraction;
}

// AFTER:SECONDS, both required; a time away of 0 is no time away.
bool parseVanish(const std::string& text, SimulatorOptions& options)
{
    // "10:0.5" gives vanishAfter 10 and vanishMs 500. AFTER may be 0: the line then goes away at
    // the first request, which gets no answer.
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos || !parseUnsigned(text.substr(0, colon), options.vanishAfter) ||
        !parseSeconds(text.substr(colon + 1), options.vanishMs) || options.vanishMs == 0)
        return false;
    options.vanish = true;
    return true;
}

// EVERY:SECONDS, a stall that ends before the next begins.
bool parseStall(const std::string& text, SimulatorOptions& options)
{
    // "10:0.5" gives 10000 and 500, so the simulator is deaf from 10000 to 10499 ms after the
    // first request, then from 20000 on, and so forth. The two limits on stallMs also keep
    // stallEveryMs above 0, which the simulator needs because it takes the elapsed time modulo
    // that number. A stall as long as its period would leave no request answered once the first
    // period is over.
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos || !parseSeconds(text.substr(0, colon), options.stallEveryMs) ||
        !parseSeconds(text.substr(colon + 1), options.stallMs) || options.stallMs == 0 ||
        options.stallMs >= options.stallEveryMs)
        return false;
    options.stall = true;
    return true;
}

// MODEL[:VALUE]: ftdi[:MS], ch340, uart[:TRIG], usbframe.
bool parseAdapter(const std::string& text, SimulatorOptions& options)
{
    const std::string::size_type colon = text.find(':');
    const std::string model = text.substr(0, colon);
    const bool hasValue = colon != std::string::npos;
    // Stays 0 when no value is given; the uart case below relies on that to tell a missing value
    // from a bad one.
    unsigned value = 0;
    if (hasValue && !parseUnsigned(text.substr(colon + 1), value))
        return false;
    if (model == "ftdi")
    {
        options.adapter = AdapterKind::Ftdi;
        options.adapterValue = hasValue ? value : 16;
        // The range is checked after the default is filled in, so "ftdi" passes with 16, while
        // "ftdi:0" and "ftdi:256" are refused.
        return options.adapterValue >= 1 && options.adapterValue <= 255;
    }
    if (model == "uart")
    {
        options.adapter = AdapterKind::Uart;
        options.adapterValue = hasValue ? value : 8;
        // A value of 0 is right only when none was written: "uart" passes with the default of 8,
        // and "uart:0" is refused.
        return value == 0 ? !hasValue : (value == 1 || value == 4 || value == 8 || value == 14);
    }
    // An unknown model also lands on UsbFrame here; the return below is what refuses it, together
    // with a value given to a model that takes none, such as "ch340:5".
    options.adapter = model == "ch340" ? AdapterKind::Ch340 : AdapterKind::UsbFrame;
    return !hasValue && (model == "ch340" || model == "usbframe");
}

// At most 79 columns; each option as "--name=VALUE" (the bash completion reads the value's kind).
const char usageText[] = "Usage: ecusim [OPTION]...\n"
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
                         "      --stall=EVERY:SECONDS\n"
                         "                          every EVERY seconds from the first request, stop\n"
                         "                          answering for SECONDS (decimals allowed: 10:0.5);\n"
                         "                          requests meanwhile get no answer\n"
                         "\n"
                         "The line:\n"
                         "      --baud=RATE         pace the line: each byte takes its 8N1 wire time (10\n"
                         "                          bits), the request's own bytes too, so 1 + 64 bytes\n"
                         "                          at 19200 give at most 29.5 answers/s (default:\n"
                         "                          unpaced); a standard rate, 1200 to 921600\n"
                         "      --adapter=MODEL     pass the paced line's bytes on to the tool as an\n"
                         "                          adapter would: ftdi[:MS] (62-byte packets, or what\n"
                         "                          is held once MS ms, 1 to 255, default 16, passed\n"
                         "                          since the last), ch340 (32-byte packets, the rest\n"
                         "                          after a silence), uart[:TRIG] (a 16550's FIFO: TRIG\n"
                         "                          bytes, 1, 4, 8 or 14, default 8, or four character\n"
                         "                          times of silence) or usbframe (at the end of each\n"
                         "                          1 ms frame); needs --baud\n"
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
} // namespace

// Hands out a copy of the help text. That text is kept by hand beside the option tables, so a new
// or changed option has to be entered in both.
std::string simulatorUsage()
{
    return usageText;
}

// The 0 at the end stops the loop in isStandardRate, so it has to stay last. PortLine's speed
// table lists the same rates: one added only here would pass the parser and then fail when a port
// is opened. The rates are also spelled out in two messages below.
const unsigned standardRates[] = {1200,  2400,   4800,   9600,   19200,  38400,
                                  57600, 115200, 230400, 460800, 921600, 0};

namespace
{
// The options by the kind of value they take.
struct FlagOption
{
    const char* name;
    // A pointer to a member, so that the table can name a field before there is an options object;
    // it is applied as options.*(flag->field).
    bool SimulatorOptions::*field;
};
// Flags take no argument after them, and being given sets the field to true. The help flag is
// stored like the others and does not end the parse, so a bad option after it still fails.
const FlagOption flagOptions[] = {{"--help", &SimulatorOptions::help},
                                  {"--version", &SimulatorOptions::version},
                                  {"--flood", &SimulatorOptions::flood},
                                  {"--garbage", &SimulatorOptions::garbage},
                                  {"--own-session", &SimulatorOptions::ownSession}};

// The short names, each the same option as its long one (given both, it is given twice).
const char* longName(const std::string& name)
{
    return name == "-h" ? "--help" : name == "-V" ? "--version" : nullptr;
}

// A text that must not be empty.
struct TextOption
{
    const char* name;
    std::string SimulatorOptions::*field;
    // Completes the error message after "give ", so it is worded as the value with an example, not
    // as a sentence.
    const char* form;
};
// Names have to be unique across all four tables, because applyOption looks in each of them and
// expects one match.
const TextOption textOptions[] = {
    {"--command", &SimulatorOptions::command, "TEXT, not empty, such as D"},
    {"--link", &SimulatorOptions::link, "PATH, not empty"},
    {"--port", &SimulatorOptions::port, "PORT, not empty, such as /dev/ttyUSB1"}};

// A plain decimal. A size is one the simulator allocates and writes out: bounded, so that it cannot grow
// to gigabytes. setsAlso, when not null, is set true by the option.
struct NumberOption
{
    const char* name;
    unsigned SimulatorOptions::*field;
    // Limits the value to maxSimulatedLength; applyNumber makes that check.
    bool isSize;
    // Needed where 0 is a real value and cannot also mean "not given": --hangup=0 hangs up at the
    // first request. --drop does without it, since 0 there means that no answer is dropped.
    bool SimulatorOptions::*setsAlso;
    const char* form;
};
const NumberOption numberOptions[] = {
    {"--length", &SimulatorOptions::length, true, nullptr, "N, 0 to 65536"},
    {"--delay", &SimulatorOptions::delayMs, false, nullptr, "MS, whole milliseconds, such as 5"},
    {"--baud", &SimulatorOptions::baud, false, nullptr,
     "RATE, a standard rate: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600"},
    {"--drop", &SimulatorOptions::dropEvery, false, nullptr, "K, a whole number, such as 10 (0: answer all)"},
    {"--junk", &SimulatorOptions::junk, true, nullptr, "N, 0 to 65536"},
    {"--hangup", &SimulatorOptions::hangupAfter, false, &SimulatorOptions::hangup, "M, a number of answers"},
    {"--seed", &SimulatorOptions::seed, false, nullptr, "S, a whole number"}};

// A value with parts of its own.
struct FormOption
{
    const char* name;
    // Gets the whole value and may fill some fields before it finds a bad part, so the fields
    // count only when it returns true.
    bool (*parse)(const std::string& text, SimulatorOptions& options);
    const char* form;
};
// The parsers only say yes or no, and the form text here is the whole explanation the user gets,
// so it has to state each limit that the parser applies.
const FormOption formOptions[] = {
    {"--split", parseSplit, "POS[:MS][/K], such as 32, 32:20 or 32:20/10"},
    {"--vanish", parseVanish,
     "AFTER:SECONDS with SECONDS above 0 (decimals allowed), such as 10:2 or 10:0.5"},
    {"--stall", parseStall,
     "EVERY:SECONDS with SECONDS above 0 and below EVERY (decimals allowed), such as 10:2 or 1:0.25"},
    {"--adapter", parseAdapter,
     "ftdi[:MS] with MS 1 to 255, ch340, uart[:TRIG] with TRIG 1, 4, 8 or 14, or usbframe; such as ftdi:16"}};

// The array is taken by reference so that its size N is deduced, and one function serves all four
// tables. Names have to match exactly; shortened ones are not found. The result points into the
// table, or is null.
template <typename Option, std::size_t N>
const Option* findOption(const Option (&table)[N], const std::string& name)
{
    for (const Option& option : table)
        if (name == option.name)
            return &option;
    return nullptr;
}

// Walks up to the closing 0, so 0 itself is no standard rate and --baud=0 is refused; the unpaced
// line comes from leaving the option out.
bool isStandardRate(unsigned baud)
{
    for (const unsigned* rate = standardRates; *rate != 0; ++rate)
        if (*rate == baud)
            return true;
    return false;
}

// A number option's value: false with error set when it is no number or out of its range.
bool applyNumber(const NumberOption& number, const std::string& value, SimulatorOptions& options,
                 std::string& error)
{
    // A reference into options: the number is stored before the range checks below, so a refused
    // value stays in the field.
    unsigned& field = options.*(number.field);
    const std::string name = number.name;
    if (!parseUnsigned(value, field))
    {
        error = "bad or missing value for " + name + ": give " + number.form;
        return false;
    }
    if (number.isSize && field > maxSimulatedLength)
    {
        error = name + " takes 0 to " + std::to_string(maxSimulatedLength) +
                " (the largest answer serialtest accepts), not " + value;
        return false;
    }
    // Comparing the pointers to members picks out the --baud entry without comparing names, and
    // the rule holds even if the entry moves within the table.
    if (number.field == &SimulatorOptions::baud && !isStandardRate(field))
    {
        error = "--baud takes a standard rate (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
                "460800 or 921600), not " +
                value;
        return false;
    }
    // Comes after the checks, so the companion flag is set only for an accepted value.
    if (number.setsAlso != nullptr)
        options.*(number.setsAlso) = true;
    return true;
}

// The arguments and where the parser is among them.
struct Arguments
{
    int count;
    char** values;
    // Index of the argument being worked on. applyOption moves it on when it takes the next
    // argument as a value, so the loop in parseSimulatorOptions does not read that value as an
    // option.
    int at;
};

// One option (its value, if it takes one, after "=" or as the next argument): false with error set when
// it is unknown or its value is bad or missing.
bool applyOption(const std::string& name, const std::string* given, Arguments& args,
                 SimulatorOptions& options, std::string& error)
{
    if (const FlagOption* flag = findOption(flagOptions, name))
    {
        options.*(flag->field) = true;
        return true;
    }
    // At most one of these three is found; the code below tests for null to see which kind of
    // value it has.
    const TextOption* text = findOption(textOptions, name);
    const NumberOption* number = findOption(numberOptions, name);
    const FormOption* form = findOption(formOptions, name);
    if (text == nullptr && number == nullptr && form == nullptr)
    {
        error = "unknown option " + name;
        return false;
    }
    const std::string accepted = text != nullptr ? text->form : number != nullptr ? number->form : form->form;
    // Without "=" the value has to come from the next argument, and here the list has ended.
    if (given == nullptr && args.at + 1 >= args.count)
    {
        error = "bad or missing value for " + name + ": give " + accepted;
        return false;
    }
    // The next argument is taken whatever it looks like: "--command --flood" makes "--flood" the
    // command. After "--delay 5" at positions 1 and 2, the index stands at 2 and the loop goes on
    // with 3.
    const std::string value = given != nullptr ? *given : args.values[++args.at];
    if (number != nullptr)
        return applyNumber(*number, value, options, error);
    // The comma expression stores the text and yields true; an empty text stops at the && before
    // it, and the field keeps its old value.
    const bool ok = text != nullptr ? !value.empty() && (options.*(text->field) = value, true)
                                    : form->parse(value, options);
    if (!ok)
        error = "bad or missing value for " + name + ": give " + accepted;
    return ok;
}

// What the options ask for together; false with error set when they do not fit.
bool checkTogether(const SimulatorOptions& options, std::string& error)
{
    // Runs after all options are in, since --split may come before the --length it is measured
    // against. Only the first conflict is reported. POS has to lie below the length because a
    // split at or beyond the end would leave no tail to send late; with --length=0 every split is
    // refused.
    if (!options.port.empty() && (!options.link.empty() || options.ownSession))
        error = "--link and --own-session are for the simulator's own pseudo-terminal, not for --port";
    else if (!options.port.empty() && options.vanish)
        error = "--vanish is for the simulator's own pseudo-terminal, not for --port";
    else if (!options.port.empty() && options.adapter != AdapterKind::None)
        error = "--adapter is for the simulator's own pseudo-terminal, not for --port (a served port has an "
                "adapter of its own)";
    else if (options.adapter != AdapterKind::None && options.baud == 0)
        error = "--adapter needs --baud: an adapter passes on the bytes of a line with a rate";
    else if (options.split && options.splitAt >= options.length)
        error = "--split " + std::to_string(options.splitAt) +
                " is beyond the answer: give POS below --length (" + std::to_string(options.length) + ")";
    // The message doubles as the result, so error has to be empty when the check starts, and
    // therefore when parseSimulatorOptions is called.
    return error.empty();
}
} // namespace

// Fields whose option is not given keep what the caller put in options, which is how defaults get
// through. An argument without dashes is treated as an option name and refused as unknown.
bool parseSimulatorOptions(int argc, char** argv, SimulatorOptions& options, std::string& error)
{
    std::set<std::string> seen;
    // Starts at 1, past the program's own name.
    Arguments args{argc, argv, 1};
    for (; args.at < argc; ++args.at)
    {
        std::string name = argv[args.at];
        std::string value;
        const std::string::size_type eq = name.find('=');
        // Only names that begin with "--" are divided, and at the first "=", so "--link=a=b" gives
        // the value "a=b". "--command=" counts as having a value, an empty one, so it is refused
        // and does not take the next argument instead.
        const bool hasValue = name.rfind("--", 0) == 0 && eq != std::string::npos;
        if (hasValue)
        {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (const char* full = longName(name))
            name = full;
        if (!applyOption(name, hasValue ? &value : nullptr, args, options, error))
            return false;
        // The set holds long names, because short ones were replaced above. The repeated option
        // has already been applied by now, so the false below is what keeps its value from being
        // used.
        if (!seen.insert(name).second)
        {
            error = name + " given twice: give each option once";
            return false;
        }
    }
    return checkTogether(options, error);
}
