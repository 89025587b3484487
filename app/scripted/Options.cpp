#include "app/scripted/Options.h"

#include "app/AppDirectory.h"
#include "app/run/RunTypes.h"
#include "comm/UnicodeHelper.h"
#include "platform/AtomicFile.h"
#include "platform/CommandLine.h"
#include "platform/DeviceName.h"
#include "platform/FileIdentity.h"
#include "platform/FileOpen.h"
#include "platform/ProgramPath.h"
#include "platform/UserFolders.h"
#include "serial/BaudRates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// The largest value of each number: the answer length is bounded by what a run accepts, the others by
// their 32-bit fields.
const uint32_t anyCount = UINT32_MAX;

struct NumberOption
{
    const char* shortName;
    const char* longName;
    uint32_t max;
    uint32_t TestParams::*field;
};

const NumberOption numberOptions[] = {
    {"n", "count", anyCount, &TestParams::sampleCount},
    {"l", "length", maxRealtimeLength, &TestParams::realtimeLength},
    {"w", "wait", anyCount, &TestParams::interWriteDelay},
    {"b", "budget", anyCount, &TestParams::readByteTimeout},
};

// "4800, 9600, 19200, 38400, 57600, 115200".
std::string baudRateList()
{
    std::string list;
    for (const int rate : supportedBaudRates)
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

// Where an option is listed in the help: the run's values, the line, what the run writes, the rest.
enum class OptionGroup
{
    Run,
    Link,
    Outputs,
    Other,
};

const struct
{
    OptionGroup group;
    const char* title;
} optionGroups[] = {{OptionGroup::Run, "The run:"},
                    {OptionGroup::Link, "The line:"},
                    {OptionGroup::Outputs, "Outputs:"},
                    {OptionGroup::Other, "Other:"}};

// One option: the parser, the help (and through it the bash completion and the man page test) and the
// refusal of the run's options with --list all come from this. A value's name says what it is: FILE and
// DIR complete to files, PORT to serial devices, a list of words "a|b" to those words, RATE to the rates
// after "one of". A new option needs its row in its group's table, its reading in parseOptions and its man
// page entry.
struct OptionSpec
{
    OptionGroup group;
    const char* shortName; // "" for none
    const char* longName;
    const char* value; // nullptr for a switch
    std::string text;  // what it does, with its range and default
};

std::vector<OptionSpec> runOptionRows()
{
    const OptionGroup g = OptionGroup::Run;
    return {
        {g, "n", "count", "N",
         "number of requests, 0 to " + std::to_string(anyCount) + " (default " +
             std::to_string(defaultSampleCount) + ")"},
        {g, "c", "command", "TEXT", std::string("request bytes, not empty (default ") + defaultCommand + ")"},
        {g, "l", "length", "N",
         "answer length in bytes, 0 to " + std::to_string(maxRealtimeLength) + " (default " +
             std::to_string(defaultLength) + ")"},
        {g, "w", "wait", "MS",
         "milliseconds to wait after sending each request, 0 to " + std::to_string(anyCount) + " (default " +
             std::to_string(defaultInterWriteDelay) + ")"},
        {g, "b", "budget", "N",
         "an answer is dropped at its N-th empty read; 0 drops every answer at its first read, 0 to " +
             std::to_string(anyCount) + " (default " + std::to_string(defaultReadByteTimeout) +
             "); not the line rate, which is -r"},
        {g, "", "duration", "TIME",
         "end the run after TIME (90, 90s, 30m, 2h), or after -n requests when both are given; without "
         "either the run sends the default count"},
        {g, "", "interval", "TIME",
         "one record of the run per TIME in the log and the JSON (500ms, 1s, 1m; default 1s)"},
        {g, "", "no-resync", nullptr,
         "do not keep the requests in step with the answers: no wait for the line to fall silent after a "
         "dropped answer and nothing set aside before a request, as the dialogue reads (to compare with old "
         "logs)"},
    };
}

std::vector<OptionSpec> lineOptionRows()
{
    const OptionGroup g = OptionGroup::Link;
    return {
        {g, "p", "port", "PORT",
         std::string("serial port, also given as the one argument without an option (default ") +
             defaultPort + ")"},
        {g, "r", "baud", "RATE",
         "line speed in baud, one of " + baudRateList() + " (default " + std::to_string(defaultBaudRate) +
             ")"},
        {g, "", "reader", "prompt|sleep",
         "after a read that finds nothing, prompt: wait up to 1 ms for the next byte and read it as it "
         "arrives; sleep: sleep 1 ms, as the dialogue does (default prompt)"},
        {g, "", "reopen", nullptr,
         "when the port goes away (an adapter reset or unplugged), open it again by its name until it is "
         "back (at most " +
             std::to_string(defaultReopenLimit.count()) +
             " s, or to the end of --duration) and go on; the outage is recorded"},
    };
}

std::vector<OptionSpec> outputOptionRows()
{
    const OptionGroup g = OptionGroup::Outputs;
    return {
        {g, "j", "json", "FILE",
         "write the result as JSON to FILE (- for standard output); a FILE ending in .jsonl gets one object "
         "per interval as it ends"},
        {g, "", "json-stream", nullptr,
         "with --json: one JSON object per interval as it ends, then the result"},
        {g, "s", "svg", "FILE",
         "write the run's stall chart (empty reads per byte position) as SVG to FILE (- for standard "
         "output)"},
        {g, "", "log-dir", "DIR", "write the run's log file into DIR, made as needed (default: see below)"},
        {g, "q", "quiet", nullptr, "print only the result and errors"},
        {g, "v", "verbose", nullptr,
         "a progress line per request on standard output, every answer's time in the log"},
    };
}

std::vector<OptionSpec> otherOptionRows()
{
    const OptionGroup g = OptionGroup::Other;
    return {
        {g, "L", "list", nullptr, "list the serial ports present, with their adapters, and exit"},
        {g, "h", "help", nullptr, std::string("show this help and exit") + helpSwitchNote()},
        {g, "V", "version", nullptr, "show the version and exit"},
    };
}

const std::vector<OptionSpec>& optionSpecs()
{
    static const std::vector<OptionSpec> specs = []
    {
        std::vector<OptionSpec> all;
        for (const std::vector<OptionSpec>& rows :
             {runOptionRows(), lineOptionRows(), outputOptionRows(), otherOptionRows()})
            all.insert(all.end(), rows.begin(), rows.end());
        return all;
    }();
    return specs;
}

const OptionSpec* findOption(const std::string& name, bool isLong)
{
    for (const OptionSpec& row : optionSpecs())
        if (name == (isLong ? row.longName : row.shortName) && !name.empty())
            return &row;
    return nullptr;
}

// "--count (-n)" or "--reader", as messages name an option.
std::string optionName(const OptionSpec& row)
{
    return std::string("--") + row.longName +
           (row.shortName[0] != '\0' ? std::string(" (-") + row.shortName + ")" : "");
}

std::string optionName(const char* longName)
{
    return optionName(*findOption(longName, true));
}

const char* const usageLines = "Usage: serialtest                     ask for the six values, then run\n"
                               "       serialtest [OPTION]... [PORT]  run by options, without questions\n";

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
        if (found(row->longName, &earlier))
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

// text broken into lines of at most width columns (a longer word has a line of its own); the first line
// goes on after the used columns already taken, the others start at indent.
std::string wrapped(const std::string& text, std::string::size_type used, std::string::size_type indent,
                    std::string::size_type width)
{
    std::string out;
    std::string::size_type column = used;
    bool lineHasWord = false;
    std::string::size_type at = 0;
    while (at < text.size())
    {
        std::string::size_type end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (lineHasWord && column + 1 + word.size() > width)
        {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        }
        else if (lineHasWord)
        {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineHasWord = true;
    }
    return out;
}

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
    else if (options.jsonPath == "-" && options.svgPath == "-")
        error = "options --json and --svg cannot both write to standard output (-)";
    else if (oneOutput(options.jsonPath, options.svgPath))
        error =
            "options --json and --svg name the same " +
            std::string(options.svgPath == "-" || namesStandardOutput(options.svgPath) ? "output" : "file") +
            " (" + options.svgPath + "): one would replace the other";
    const std::string program = programPath(nullptr);
    for (const std::string* output : {&options.jsonPath, &options.svgPath})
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

// --duration, --interval, the stream, -q and -v; a duration without -n lifts the default count.
bool takeRunLength(const FoundOptions& parser, ProgramOptions& options, std::string& error)
{
    if (!takeTime(parser, "duration", options.durationMs, error) ||
        !takeTime(parser, "interval", options.intervalMs, error))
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
        !takeText(parser, "log-dir", options.logDir, error))
        return false;
    if (options.action == ProgramOptions::Action::Run && !takeRunLength(parser, options, error))
        return false;
    noteBudgetLikeARate(parser, options);
    return checkCombination(parser, options, error);
}

namespace
{
// The option lines of one group: the forms in a column of their own, the descriptions from column.
std::string optionLines(OptionGroup group, std::string::size_type column, std::string::size_type width)
{
    std::string text;
    for (const OptionSpec& row : optionSpecs())
    {
        if (row.group != group)
            continue;
        std::string form = row.shortName[0] != '\0' ? std::string("  -") + row.shortName + ", " : "      ";
        form += std::string("--") + row.longName + (row.value != nullptr ? std::string("=") + row.value : "");
        // A long option form takes a line of its own.
        if (form.size() + 2 > column)
            form += "\n" + std::string(column, ' ');
        else
            form += std::string(column - form.size(), ' ');
        text += form + wrapped(row.text, column, column, width) + "\n";
    }
    return text;
}

// Where the log goes for a program in programDir, as createRunLogFile (app/LogFile.h) chooses: an
// installed program never writes beside itself.
std::string logPlaceText(const std::string& programDir)
{
    const std::string name = "The log file (serialtest-YYYY.MM.DD-hh.mm.ss.txt)";
    if (isSystemProgramFolder(programDir))
        return name + " goes into " + userLogFolder() + ", made as needed; --log-dir chooses another folder.";
    return name + " goes beside the program (" + programDir + "); where that folder takes no file, into " +
           userLogFolder() + ". --log-dir chooses another folder.";
}
} // namespace

std::string usageText(const std::string& programDir)
{
    // Options in a column of their own, descriptions from column 28, no line wider than 79 columns.
    const std::string::size_type width = 79;
    const std::string::size_type column = 28;
    std::string text = std::string(usageLines) + "\n";
    text += wrapped("serialtest " + versionText() +
                        ": how reliably and how fast a control unit answers real-time data requests over a "
                        "serial line. With any option it runs without questions, and every value not given "
                        "takes its default.",
                    0, 0, width) +
            "\n";
    for (const auto& group : optionGroups)
        text += std::string("\n") + group.title + "\n" + optionLines(group.group, column, width);
    text += "\n" + wrapped(logPlaceText(programDir), 0, 0, width) + "\n";
    text +=
        "\n" +
        wrapped("Exit status: 0 the run completed (dropped answers are results); 1 the port did "
                "not open, the port reported only errors, the port went away and did not come back, or an "
                "output (standard output too) could not be written; 2 a usage error or an output that "
                "cannot be made; " +
                    stopStatusText() + ".",
                0, 0, width) +
        "\n";
    return text;
}

std::string usageText()
{
    return usageText(UnicodeHelper::toBytes(applicationDirectory(nullptr)));
}

std::string versionText()
{
    return SERIALTEST_VERSION;
}
