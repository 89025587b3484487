#include "app/scripted/Options.h"
#include "app/scripted/OptionTable.h"

#include "app/run/RunTypes.h"
#include "app/schedule/ScheduleRate.h"
#include "platform/AtomicFile.h"
#include "platform/DeviceName.h"
#include "platform/FileIdentity.h"
#include "platform/FileOpen.h"
#include "platform/ProgramPath.h"
#include "platform/UserFolders.h"
#include "serial/BaudRates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// A number option as takeNumber needs it. The member pointer says which field of TestParams
// receives the value, so one loop in parseOptions serves all rows.
struct NumberOption
{
    const char* shortName;
    const char* longName;
    uint32_t max;
    uint32_t TestParams::*field;
};

// A row here only converts and checks the range. The option must also stand in optionSpecs under
// the same short name, or parse refuses it before takeNumber can look for it.
const NumberOption numberOptions[] = {
    {"n", "count", anyCount, &TestParams::sampleCount},
    {"l", "length", maxRealtimeLength, &TestParams::realtimeLength},
    {"w", "wait", anyCount, &TestParams::interWriteDelay},
    {"b", "budget", anyCount, &TestParams::readByteTimeout},
};

// The options found on the command line with their values (as the program's 8-bit text), looked up by
// either of their names.
class FoundOptions
{
public:
    bool found(const char* name, std::string* value = nullptr) const
    {
        for (const auto& [row, text] : given)
            if (name == std::string(row->longName) ||
                (name == std::string(row->shortName) && name[0] != '\0'))
            {
                if (value != nullptr)
                    *value = text;
                return true;
            }
        return false;
    }

    // Every value of a repeatable option, in the order given.
    std::vector<std::string> values(const char* longName) const
    {
        std::vector<std::string> all;
        for (const auto& [row, text] : given)
            if (longName == std::string(row->longName))
                all.push_back(text);
        return all;
    }

    // Reads argv after the program's path: -x VALUE, -xVALUE, --name VALUE, --name=VALUE, switches alone,
    // and one argument without an option, the port; "--" ends the options. False with a message in our own
    // words for anything else.
    bool parse(int argc, char** argv, std::string& error)
    {
        bool optionsEnded = false;
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            bool taken = true;
            // The help as Windows programs are asked for it; no port or file is named "/?".
            if (arg == "/?" && !optionsEnded)
                taken = add(findOption("help", true), std::string(), error);
            else if (arg == "--" && !optionsEnded)
                optionsEnded = true;
            else if (optionsEnded || arg.size() < 2 || arg[0] != '-')
                taken = addOperand(arg, error);
            else
                taken = takeOption(argc, argv, i, error);
            if (!taken)
                return false;
        }
        return true;
    }

private:
    // The option at argv[i], and its value where it takes one (then i moves on to it).
    bool takeOption(int argc, char** argv, int& i, std::string& error)
    {
        const std::string arg = argv[i];
        const bool isLong = arg[1] == '-';
        const std::string::size_type eq = isLong ? arg.find('=') : std::string::npos;
        const OptionSpec* row = findOption(isLong ? arg.substr(2, eq - 2) : arg.substr(1, 1), isLong);
        if (row == nullptr)
        {
            error = "unknown option " + (isLong ? arg.substr(0, eq) : arg.substr(0, 2));
            return false;
        }
        const bool attached = eq != std::string::npos || (!isLong && arg.size() > 2);
        if (row->value == nullptr && attached)
            error = "option " + optionName(*row) + " takes no value";
        // "-j=out.json" would name a file "=out.json".
        else if (!isLong && attached && arg[2] == '=')
            error = "option " + optionName(*row) + " takes its value after a blank or at once (-" +
                    row->shortName + " " + row->value + ", -" + row->shortName + row->value +
                    "), not after \"=\"";
        else if (row->value == nullptr || attached)
            return add(row, !attached ? std::string() : isLong ? arg.substr(eq + 1) : arg.substr(2), error);
        else if (i + 1 < argc)
            return add(row, argv[++i], error);
        else
            error = "option " + optionName(*row) + " needs a value (" + row->value + ")";
        return false;
    }

    bool add(const OptionSpec* row, const std::string& value, std::string& error)
    {
        std::string earlier;
        if (!row->repeatable && found(row->longName, &earlier))
        {
            error = row == portRow() ? portTwice(earlier, value)
                                     : "option " + optionName(*row) + " is given twice";
            return false;
        }
        given.emplace_back(row, value);
        return true;
    }

    // The one argument without an option is the port, as the terminal programs take it.
    bool addOperand(const std::string& arg, std::string& error)
    {
        if (!operandGiven)
        {
            operandGiven = true;
            return add(portRow(), arg, error);
        }
        error = "unexpected argument \"" + arg +
                "\": the one argument without an option is the port\nUsage: serialtest [OPTION]... [PORT]";
        return false;
    }

    static const OptionSpec* portRow() { return findOption("port", true); }

    static std::string portTwice(const std::string& first, const std::string& second)
    {
        return "the port is given twice (" + first + " and " + second + "): give it once, by " +
               optionName(*portRow()) + " or as the one argument without an option";
    }

    std::vector<std::pair<const OptionSpec*, std::string>> given;
    bool operandGiven = false;
};

// A text option's bytes, when given; false with an error when it is given empty.
bool takeText(const FoundOptions& parser, const char* longName, std::string& field, std::string& error)
{
    std::string value;
    if (!parser.found(longName, &value))
        return true;
    if (value.empty())
    {
        error = "option " + optionName(longName) + " needs a value that is not empty";
        return false;
    }
    field = value;
    return true;
}

bool takeNumber(const FoundOptions& parser, const NumberOption& option, TestParams& params,
                std::string& error)
{
    std::string value;
    if (!parser.found(option.longName, &value))
        return true;
    if (parsePlainDecimal(value, option.max, params.*option.field))
        return true;
    error = "option " + optionName(option.longName) + " takes a whole number from 0 to " +
            std::to_string(option.max) + ", not \"" + value + "\"";
    return false;
}

// Whether two outputs are one: both on standard output, however spelt ("-", /dev/stdout, /dev/fd/1), or
// one file by two names.
bool oneOutput(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    const bool aOut = a == "-" || namesStandardOutput(a);
    const bool bOut = b == "-" || namesStandardOutput(b);
    if (aOut || bOut)
        return aOut && bOut;
    return sameFile(a, b);
}

// The outputs of a run that name a path, with their options, in the help's order.
std::vector<std::pair<const std::string*, const char*>> outputsOf(const ProgramOptions& options)
{
    return {{&options.jsonPath, "json"},
            {&options.svgPath, "svg"},
            {&options.csvPath, "csv"},
            {&options.metricsPath, "metrics"}};
}

// Two outputs that are one, however spelt: both on standard output, or one file by two names. Empty
// when there are none.
std::string sameOutputError(const ProgramOptions& options)
{
    const auto outputs = outputsOf(options);
    for (std::size_t a = 0; a < outputs.size(); ++a)
        for (std::size_t b = a + 1; b < outputs.size(); ++b)
        {
            const std::string& first = *outputs[a].first;
            const std::string& second = *outputs[b].first;
            const std::string names =
                std::string("options --") + outputs[a].second + " and --" + outputs[b].second;
            if (first == "-" && second == "-")
                return names + " cannot both write to standard output (-)";
            if (oneOutput(first, second))
                return names + " name the same " +
                       (second == "-" || namesStandardOutput(second) ? "output" : "file") + " (" + second +
                       "): one would replace the other";
        }
    return std::string();
}

// What options cannot do together: --list with the options of a run, two outputs that are one (however
// spelt: the second would replace the first, or both would go into one stream), an output that is the
// program itself.
bool checkCombination(const FoundOptions& parser, const ProgramOptions& options, std::string& error)
{
    if (options.action == ProgramOptions::Action::List)
    {
        // Every option of the run, the line and the outputs is one of a run; --json gives the list.
        for (const OptionSpec& row : optionSpecs())
            if (row.group != OptionGroup::Other && std::strcmp(row.longName, "json") != 0 &&
                parser.found(row.longName))
            {
                error = std::string("option --list takes no option of a run (") +
                        (row.shortName[0] != '\0' ? std::string("-") + row.shortName
                                                  : std::string("--") + row.longName) +
                        " given); only --json may come with it";
                return false;
            }
    }
    else
        error = sameOutputError(options);
    const std::string program = programPath(nullptr);
    for (const auto& [output, option] : outputsOf(options))
        if (error.empty() && !output->empty() && *output != "-" && !program.empty() &&
            sameFile(*output, program))
            error = *output + " is the program itself: name another file for the output";
    return error.empty();
}

bool takeBaudRate(const FoundOptions& parser, int& rate, std::string& error)
{
    std::string text;
    if (!parser.found("baud", &text))
        return true;
    uint32_t parsed = 0;
    if (parsePlainDecimal(text, UINT32_MAX, parsed) && parsed <= INT32_MAX &&
        isSupportedBaudRate(static_cast<int>(parsed)))
    {
        rate = static_cast<int>(parsed);
        return true;
    }
    error = "option --baud (-r) takes one of the rates " + baudRateList() + ", not \"" + text + "\"";
    return false;
}

bool takeReader(const FoundOptions& parser, RunReader& reader, std::string& error)
{
    std::string value;
    if (!parser.found("reader", &value))
        return true;
    for (const RunReader kind : {RunReader::Prompt, RunReader::Sleep})
        if (value == readerName(kind))
        {
            reader = kind;
            return true;
        }
    error = "option --reader takes prompt or sleep, not \"" + value + "\"";
    return false;
}

// The longest run and the longest interval: a year, far beyond any drive, and within the counters.
const uint64_t maxDurationMs = 366ull * 24 * 3600 * 1000;

bool takeTime(const FoundOptions& parser, const char* name, uint64_t& ms, std::string& error)
{
    std::string value;
    if (!parser.found(name, &value))
        return true;
    if (parseTime(value, maxDurationMs, ms))
        return true;
    error = std::string("option --") + name +
            " takes a time above 0: whole seconds, or a number with s, m, h or ms (90, 30m, 2h, 500ms), up " +
            "to 366 days, not \"" + value + "\"";
    return false;
}

bool takeRate(const FoundOptions& parser, double& hz, std::string& error)
{
    std::string value;
    if (!parser.found("rate", &value) || parseRate(value, hz))
        return true;
    error = rateUsageError(value);
    return false;
}

// --duration, --interval, --rate, the stream, -q and -v; a duration without -n lifts the default count.
bool takeRunLength(const FoundOptions& parser, ProgramOptions& options, std::string& error)
{
    if (!takeTime(parser, "duration", options.durationMs, error) ||
        !takeTime(parser, "interval", options.intervalMs, error) || !takeRate(parser, options.rateHz, error))
        return false;
    if (options.durationMs != 0 && !parser.found("count"))
        options.params.sampleCount = UINT32_MAX;
    options.quiet = parser.found("quiet");
    options.verbose = parser.found("verbose");
    if (options.quiet && options.verbose)
    {
        error = "options --quiet (-q) and --verbose (-v) cannot come together";
        return false;
    }
    const std::string& json = options.jsonPath;
    const bool jsonl = json.size() > 6 && json.compare(json.size() - 6, 6, ".jsonl") == 0;
    options.jsonStream = parser.found("json-stream") || jsonl;
    if (options.jsonStream && json.empty())
    {
        error = "option --json-stream needs --json FILE (- for standard output)";
        return false;
    }
    return true;
}

// Terminal programs take -b for the line rate: a budget that is one of the rates is said to be a budget.
void noteBudgetLikeARate(const FoundOptions& parser, ProgramOptions& options)
{
    const uint32_t budget = options.params.readByteTimeout;
    if (options.quiet || !parser.found("budget") || budget > INT32_MAX ||
        !isSupportedBaudRate(static_cast<int>(budget)))
        return;
    options.notes.push_back("-b " + std::to_string(budget) +
                            " is the budget of empty reads per answer, not the line rate: the line rate is "
                            "-r/--baud (now " +
                            std::to_string(options.baudRate) + ")");
}

// The metrics file is replaced whole at each update (a file beside it, renamed over it): it cannot be a
// stream.
bool takeMetrics(const ProgramOptions& options, std::string& error)
{
    if (options.metricsPath != "-")
        return true;
    error = "option --metrics takes a file, which is replaced whole at each update, not standard output (-)";
    return false;
}

// --try-latency: values of 1 to 255 ms, comma-separated, each once; the outputs of one run do not fit
// several, so none comes with it.
bool takeTryLatency(const FoundOptions& parser, ProgramOptions& options, std::string& error)
{
    std::string text;
    if (!takeText(parser, "try-latency", text, error))
        return false;
    if (text.empty())
        return true;
    const std::string usage = "option --try-latency takes latency timer values of 1 to 255 ms, separated by "
                              "commas (1,2,4,8,16), each once, not \"" + text + "\"";
    for (std::size_t start = 0; start <= text.size();)
    {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        uint32_t ms = 0;
        if (!parsePlainDecimal(text.substr(start, end - start), 255, ms) || ms == 0 ||
            std::find(options.tryLatencyMs.begin(), options.tryLatencyMs.end(), static_cast<int>(ms)) !=
                options.tryLatencyMs.end())
        {
            error = usage;
            return false;
        }
        options.tryLatencyMs.push_back(static_cast<int>(ms));
        start = end + 1;
    }
    // Each value's run is short unless the options say how long.
    if (!parser.found("count") && options.durationMs == 0)
        options.params.sampleCount = tryLatencyDefaultCount;
    for (const char* output : {"json", "svg", "csv", "metrics", "limit", "reopen", "rate"})
        if (parser.found(output))
        {
            error = std::string("option --try-latency makes a short run per value and shows their table: it "
                                "cannot come with ") +
                    optionName(output);
            return false;
        }
    return true;
}

// --label NAME, or PORT=NAME as a run of several ports takes it, where PORT is this run's port.
bool takeLabel(const FoundOptions& parser, ProgramOptions& options, std::string& error)
{
    if (!takeText(parser, "label", options.label, error))
        return false;
    const std::string::size_type eq = options.label.find('=');
    if (eq == std::string::npos || eq == 0)
        return true;
    const std::string port = options.label.substr(0, eq);
    const std::string& runPort = options.params.port;
    if (port != runPort && (runPort.empty() || !sameDevice(port, runPort)))
        return true; // a name with "=" in it
    if (eq + 1 == options.label.size())
    {
        error = "option --label takes NAME or PORT=NAME, not \"" + options.label + "\"";
        return false;
    }
    options.label.erase(0, eq + 1);
    return true;
}

bool takeLimits(const FoundOptions& parser, Limits& limits, std::string& error)
{
    for (const std::string& text : parser.values("limit"))
        if (!limits.add(text, error))
            return false;
    return true;
}

// The node exporter's textfile collector reads only files whose names end in ".prom".
void noteMetricsName(ProgramOptions& options)
{
    const std::string& path = options.metricsPath;
    if (options.quiet || path.empty() || (path.size() > 5 && path.compare(path.size() - 5, 5, ".prom") == 0))
        return;
    options.notes.push_back("the metrics file " + path +
                            " does not end in .prom: the node exporter's textfile collector reads only "
                            "files that do");
}

// A path with a name that opens a device in any of its parts (Windows: "NUL", "C:\logs\CON\run").
bool holdsADeviceName(const std::string& path)
{
    if (isDeviceName(path))
        return true;
    for (std::string::size_type start = 0; start < path.size();)
    {
        std::string::size_type end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start && isDeviceName(path.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// A fresh TestParams has zeros and empty text in its fields, so the real defaults must be put in
// before any option is read.
TestParams defaultParams()
{
    TestParams params;
    params.port = defaultPort;
    params.sampleCount = defaultSampleCount;
    params.realtimeCommand = defaultCommand;
    params.realtimeLength = defaultLength;
    params.interWriteDelay = defaultInterWriteDelay;
    params.readByteTimeout = defaultReadByteTimeout;
    return params;
}

} // namespace

bool logFolderCanBeMade(const ProgramOptions& options, std::string& error)
{
    const std::string& dir = options.logDir;
    if (dir.empty())
        return true;
    std::string reason;
    if (holdsADeviceName(dir))
        reason = "a device (a serial port or a reserved name such as CON or NUL), not a folder";
    else if (!makeFolders(dir, reason))
    {
        // cmd takes the \" that ends "C:\My Logs\" for a quote: the rest of the line joins the name.
        if (dir.find('"') != std::string::npos)
            reason += " (the name holds a \", as when a quoted folder ends in \\\": leave out its last "
                      "backslash)";
    }
    else if (outputCanBeMade(dir + (dir.find_last_of("/\\") == dir.size() - 1 ? "" : "/") + "serialtest.txt",
                             reason))
        return true;
    error = "cannot make the log file in " + dir + ": " + reason;
    return false;
}

// Digits only: a sign, a space or a point is refused. The check against max after each digit keeps
// the result small enough that the next step cannot overflow 64 bits, however long the text. With
// the largest 32-bit max, "4294967296" passes nine digits as 429496729 and fails at the tenth.
// value is untouched on failure.
bool parsePlainDecimal(const std::string& text, uint32_t max, uint32_t& value)
{
    // Ten digits hold every 32-bit value; leading zeros are allowed, as in the dialogue.
    uint64_t result = 0;
    if (text.empty())
        return false;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
        if (result > max)
            return false;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

// The text is split at its first character that is no digit: "500ms" gives "500" and "ms", so 500,
// and "90" has no unit and counts as seconds, so 90000. "1.5h" leaves the unit ".5h", which
// matches no name, so scale stays 0 and the text is refused. ms is written only on success.
bool parseTime(const std::string& text, uint64_t max, uint64_t& ms)
{
    const std::string::size_type digits = text.find_first_not_of("0123456789");
    const std::string number = text.substr(0, digits);
    const std::string unit = digits == std::string::npos ? std::string() : text.substr(digits);
    uint64_t scale = 0;
    for (const auto& [name, factor] :
         {std::pair<const char*, uint64_t>{"", 1000}, {"s", 1000}, {"m", 60000}, {"h", 3600000}, {"ms", 1}})
        if (unit == name)
            scale = factor;
    // At most 12 digits: far beyond max in any unit, and no overflow below.
    if (number.empty() || number.size() > 12 || scale == 0)
        return false;
    // The number has 1 to 12 digits here, so stoull cannot throw, and even 999999999999 hours in
    // milliseconds, about 3.6e18, fits in 64 bits.
    const uint64_t value = std::stoull(number) * scale;
    if (value == 0 || value > max)
        return false;
    ms = value;
    return true;
}

bool parseOptions(int argc, char** argv, ProgramOptions& options, std::string& error)
{
    options = ProgramOptions();
    options.params = defaultParams();
    FoundOptions parser;
    if (!parser.parse(argc, argv, error))
        return false;
    if (parser.found("help") || parser.found("version"))
    {
        options.action =
            parser.found("help") ? ProgramOptions::Action::Help : ProgramOptions::Action::Version;
        return true;
    }
    if (parser.found("list"))
        options.action = ProgramOptions::Action::List;
    if (!takeText(parser, "port", options.params.port, error) ||
        !takeText(parser, "command", options.params.realtimeCommand, error))
        return false;
    for (const NumberOption& option : numberOptions)
        if (!takeNumber(parser, option, options.params, error))
            return false;
    if (!takeBaudRate(parser, options.baudRate, error) || !takeReader(parser, options.reader, error))
        return false;
    options.resync = !parser.found("no-resync");
    options.reopen = parser.found("reopen");
    if (!takeText(parser, "json", options.jsonPath, error) ||
        !takeText(parser, "svg", options.svgPath, error) ||
        !takeText(parser, "log-dir", options.logDir, error) ||
        !takeText(parser, "log-name", options.logName, error))
        return false;
    if (options.action == ProgramOptions::Action::Run && !takeRunLength(parser, options, error))
        return false;
    if (!takeText(parser, "csv", options.csvPath, error) ||
        !takeText(parser, "metrics", options.metricsPath, error) || !takeLabel(parser, options, error) ||
        !takeMetrics(options, error) || !takeLimits(parser, options.limits, error) ||
        !takeTryLatency(parser, options, error))
        return false;
    noteBudgetLikeARate(parser, options);
    noteMetricsName(options);
    return checkCombination(parser, options, error);
}

std::string versionText()
{
    // The macro must expand to something a std::string can be made from, such as a string literal.
    return SERIALTEST_VERSION;
}
