/*
 * Builds the one table of command line options from four lists, one per help group, and answers
 * lookups in it. The help texts are put together from the program's own constants and lists, so a
 * changed default shows up in them by itself. The table is made at the first call of optionSpecs()
 * and stays unchanged until the program ends, which lets the option parser keep pointers to its
 * rows and compare rows by address. findOption() searches it, and optionName() gives the spelling
 * used in messages.
 */
#include "app/scripted/OptionTable.h"

#include "app/judge/Limits.h"
#include "app/run/RunTypes.h"
#include "app/run/TestParams.h"
#include "app/schedule/ScheduleRate.h"
#include "platform/CommandLine.h"
#include "serial/BaudRates.h"

namespace
{
std::vector<OptionSpec> runOptionRows()
{
    const OptionGroup g = OptionGroup::Run;
    // A row holds the group, short name, long name, value name, text and, for --limit alone, the
    // flag that lets it be repeated; the parser refuses a second use of the others. The ranges
    // given here are only text: those of -n, -l, -w and -b are enforced by numberOptions in
    // Options.cpp, so a new limit has to be set in both places.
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
        {g, "", "rate", "HZ", rateOptionHelp()},
        {g, "", "interval", "TIME",
         "one record of the run per TIME in the log and the JSON (500ms, 1s, 1m; default 1s)"},
        {g, "", "no-resync", nullptr,
         "do not keep the requests in step with the answers: no wait for the line to fall silent after a "
         "dropped answer and nothing set aside before a request, as the dialogue reads (to compare with old "
         "logs)"},
        {g, "", "limit", "NAME=VALUE",
         "judge the run by a limit, the option given once per limit: " + Limits::formsText() +
             "; the verdict is the last result line, and a broken limit ends with status 3",
         true},
    };
}

std::vector<OptionSpec> lineOptionRows()
{
    const OptionGroup g = OptionGroup::Link;
    // Two texts repeat what Options.cpp checks for itself: takeReader() compares with
    // readerName(), not with the words in "prompt|sleep", and takeTryLatency() holds its own
    // bounds of 1 and 255. Change them together.
    return {
        {g, "p", "port", "PORT",
         std::string("serial port, also given as the one argument without an option (default ") +
             defaultPort + "); given more than once, one run per port, all at once"},
        {g, "r", "baud", "RATE",
         "line speed in baud, one of " + baudRateList() + " (default " + std::to_string(defaultBaudRate) +
             ")"},
        {g, "", "reader", "prompt|sleep",
         "prompt: wait until the answer's bytes can have come and take what came, the last byte as it "
         "arrives; sleep: a byte per read and 1 ms of sleep after a read that finds nothing, as the "
         "dialogue does (default prompt)"},
        {g, "", "try-latency", "MS,MS,...",
         "try the USB adapter's latency timer at each value (1 to 255 ms, for example 1,2,4,8,16): a run of "
         "-n requests (default " +
             std::to_string(tryLatencyDefaultCount) + ") or --duration each, then a table of answers/s, p99 and share per value "
         "and the best named; the timer gets its first value back at the end, on Ctrl-C and at the next "
         "start after a crash (Linux, an FTDI adapter whose latency_timer can be written)"},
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
    // Not every pairing these rows seem to offer is accepted: checkCombination() refuses two of
    // json, svg, csv and metrics that go to the same place, so only one of them can have standard
    // output, and takeMetrics() refuses "-" altogether. The .jsonl ending needs a name before it:
    // a.jsonl is streamed, a file called just .jsonl is not.
    return {
        {g, "j", "json", "FILE",
         "write the result as JSON to FILE (- for standard output); a FILE ending in .jsonl gets one object "
         "per interval as it ends"},
        {g, "", "json-stream", nullptr,
         "with --json: one JSON object per interval as it ends, then the result"},
        {g, "s", "svg", "FILE",
         "write the run's stall chart (empty reads per byte position) as SVG to FILE (- for standard "
         "output)"},
        {g, "", "csv", "FILE",
         "write one CSV row per interval as it ends to FILE (- for standard output), a header row first"},
        {g, "", "metrics", "FILE",
         "keep the run's figures for Prometheus in FILE (name it NAME.prom for the node exporter's textfile "
         "collector), rewritten whole at each interval's end and when the port goes or comes back"},
        {g, "", "label", "PORT=NAME",
         "name the unit on PORT (its serial number, a socket) wherever its port appears in a run of several "
         "ports, once per port; with one port, --label NAME (also the label of the metrics, label=\"NAME\")"},
        {g, "", "log-dir", "DIR", "write the run's log file into DIR, made as needed (default: see below)"},
        {g, "", "log-name", "NAME",
         "put NAME into the log file's name (serialtest-DATE-TIME-NAME.txt); a run of several ports gives "
         "each unit its label or its port's name"},
        {g, "q", "quiet", nullptr, "print only the result and errors"},
        {g, "v", "verbose", nullptr,
         "a progress line per request on standard output, every answer's time in the log"},
    };
}

std::vector<OptionSpec> otherOptionRows()
{
    // This group is also what checkCombination() lets through beside --list. An option of a run
    // placed here would be accepted with --list instead of being refused.
    const OptionGroup g = OptionGroup::Other;
    return {
        {g, "L", "list", nullptr, "list the serial ports present, with their adapters, and exit"},
        {g, "h", "help", nullptr, std::string("show this help and exit") + helpSwitchNote()},
        {g, "V", "version", nullptr, "show the version and exit"},
    };
}

} // namespace

const std::vector<OptionGroupTitle>& optionGroups()
{
    // Nothing ties this list to the enum, so a new OptionGroup value needs its heading added here
    // by hand.
    static const std::vector<OptionGroupTitle> groups = {{OptionGroup::Run, "The run:"},
                                                         {OptionGroup::Link, "The line:"},
                                                         {OptionGroup::Outputs, "Outputs:"},
                                                         {OptionGroup::Other, "Other:"}};
    return groups;
}

const std::vector<OptionSpec>& optionSpecs()
{
    // Filled at the first call rather than at program start, so it does not depend on the order in
    // which other files' globals are initialised. The row functions run inside this initialiser:
    // nothing they call, baudRateList() included, may use optionSpecs(), findOption() or
    // optionName(), since entering the initialisation of a static again from within is undefined.
    static const std::vector<OptionSpec> specs = []
    {
        std::vector<OptionSpec> all;
        // The braces are evaluated from left to right, which gives the table its order: run, line,
        // outputs, other.
        for (const std::vector<OptionSpec>& rows :
             {runOptionRows(), lineOptionRows(), outputOptionRows(), otherOptionRows()})
            all.insert(all.end(), rows.begin(), rows.end());
        return all;
    }();
    return specs;
}

const OptionSpec* findOption(const std::string& name, bool isLong)
{
    // Names match exactly and by case: l is --length and L is --list, while a shortened name such
    // as "dur" finds nothing. An empty name is turned away because many rows have "" as their
    // short name, and the first of them, --duration, would match it.
    for (const OptionSpec& row : optionSpecs())
        if (name == (isLong ? row.longName : row.shortName) && !name.empty())
            return &row;
    // takeOption() turns this null into its "unknown option" message.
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
    // The name comes without dashes, as the rows hold it: "count" gives "--count (-n)", and
    // "reader", which has no short name, gives "--reader".
    return optionName(*findOption(longName, true));
}

// "4800, 9600, 19200, 38400, 57600, 115200".
std::string baudRateList()
{
    // The separator goes in front of each rate but the first, so none is left at the end. The list
    // serves both the help text and the error for a refused --baud, which therefore name the same
    // rates.
    std::string list;
    for (const int rate : supportedBaudRates)
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}
