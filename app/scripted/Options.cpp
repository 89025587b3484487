#include "app/scripted/Options.h"

#include "app/run/RunTypes.h"
#include "comm/UnicodeHelper.h"
#include "platform/FileIdentity.h"
#include "serial/BaudRates.h"

#include <wx/cmdline.h>
#include <wx/msgout.h>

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

// Collects what the parser has to say instead of printing it, so that the caller decides where it goes.
class CollectedOutput : public wxMessageOutput
{
public:
    void Output(const wxString& text) override { collected += text; }
    wxString collected;
};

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

void describe(wxCmdLineParser& parser)
{
    parser.SetSwitchChars(wxT("-"));
    parser.SetLogo(
        wxString::Format(wxT("serialtest %s: how reliably and how fast a control unit answers ")
                             wxT("real-time data requests over a serial line.\n")
                                 wxT("Without options it asks for the six values; with any option it runs ")
                                     wxT("without questions and every value not given takes its default."),
                         wxString::FromUTF8(versionText())));
    parser.AddOption(wxT("p"), wxT("port"), wxString::Format(wxT("serial port (default %s)"), defaultPort));
    parser.AddOption(
        wxT("n"), wxT("count"),
        wxString::Format(wxT("number of requests, 0 to %u (default %u)"), anyCount, defaultSampleCount));
    parser.AddOption(wxT("c"), wxT("command"),
                     wxString::Format(wxT("request bytes, not empty (default %s)"), defaultCommand));
    parser.AddOption(wxT("l"), wxT("length"),
                     wxString::Format(wxT("answer length in bytes, 0 to %u (default %u)"), maxRealtimeLength,
                                      defaultLength));
    parser.AddOption(wxT("w"), wxT("wait"),
                     wxString::Format(wxT("ms to wait after sending each request, 0 to %u (default %u)"),
                                      anyCount, defaultInterWriteDelay));
    parser.AddOption(
        wxT("b"), wxT("budget"),
        wxString::Format(wxT("an answer is dropped at its N-th empty read; 0 drops every answer ")
                             wxT("at its first read, 0 to %u (default %u)"),
                         anyCount, defaultReadByteTimeout));
    parser.AddOption(wxT("r"), wxT("baud"),
                     wxString::Format(wxT("line speed in baud, one of %s (default %d)"),
                                      wxString::FromUTF8(baudRateList()), defaultBaudRate));
    parser.AddOption(wxEmptyString, wxT("reader"),
                     wxT("after a read that finds nothing: prompt (wait up to 1 ms for the next byte and ")
                         wxT("read it as it arrives) or sleep (sleep 1 ms, as the dialogue does); default ")
                             wxT("prompt"));
    parser.AddSwitch(wxEmptyString, wxT("no-resync"),
                     wxT("do not keep the requests in step with the answers: no wait for the line to fall ")
                         wxT("silent after a dropped answer and nothing set aside before a request, as the ")
                             wxT("dialogue reads (to compare with old logs)"));
    parser.AddSwitch(wxEmptyString, wxT("reopen"),
                     wxT("when the port goes away (an adapter reset or unplugged), open it again by its ")
                         wxT("name until it is back (at most 60 s, or to the end of --duration) and go on; "
                             "the outage is recorded"));
    parser.AddOption(wxEmptyString, wxT("duration"),
                     wxT("end the run after TIME (90, 90s, 30m, 2h), or after -n requests when both are ")
                         wxT("given; without either the run sends the default count"));
    parser.AddOption(wxEmptyString, wxT("interval"),
                     wxT("one line of the run's record per TIME in the log and the JSON (500ms, 1s, 1m; ")
                         wxT("default 1s)"));
    parser.AddOption(wxT("j"), wxT("json"),
                     wxT("write the result as JSON to FILE (- for standard output); a FILE ending in .jsonl ")
                         wxT("gets one object per interval as it ends"));
    parser.AddSwitch(wxEmptyString, wxT("json-stream"),
                     wxT("with --json: one JSON object per interval as it ends, then the result"));
    parser.AddSwitch(wxT("q"), wxT("quiet"), wxT("print only the result and errors"));
    parser.AddSwitch(wxT("v"), wxT("verbose"),
                     wxT("a progress line per request on standard output, every answer's time in the log"));
    parser.AddOption(wxT("s"), wxT("svg"),
                     wxT("write the run's stall chart (empty reads per byte position) as SVG to FILE ")
                         wxT("(- for standard output)"));
    parser.AddSwitch(wxT("L"), wxT("list"),
                     wxT("list the serial ports present, with their adapters, and exit"));
    parser.AddSwitch(wxT("h"), wxT("help"), wxT("show this help and exit"));
    parser.AddSwitch(wxT("V"), wxT("version"), wxT("show the version and exit"));
}

// A text option's bytes, when given; false with an error when it is given empty.
bool takeText(const wxCmdLineParser& parser, const char* shortName, const char* longName, std::string& field,
              std::string& error)
{
    wxString value;
    if (!parser.Found(wxString::FromUTF8(shortName), &value))
        return true;
    if (value.empty())
    {
        error = std::string("option --") + longName + " (-" + shortName + ") needs a value that is not empty";
        return false;
    }
    field = UnicodeHelper::toBytes(value);
    return true;
}

bool takeNumber(const wxCmdLineParser& parser, const NumberOption& option, TestParams& params,
                std::string& error)
{
    wxString value;
    if (!parser.Found(wxString::FromUTF8(option.shortName), &value))
        return true;
    if (parsePlainDecimal(UnicodeHelper::toBytes(value), option.max, params.*option.field))
        return true;
    error = std::string("option --") + option.longName + " (-" + option.shortName +
            ") takes a whole number from 0 to " + std::to_string(option.max) + ", not \"" +
            UnicodeHelper::toBytes(value) + "\"";
    return false;
}

// What options cannot do together: --list with the options of a run, both outputs on standard output, two
// outputs that are one file (however spelt: the second would replace the first).
bool checkCombination(const wxCmdLineParser& parser, const ProgramOptions& options, std::string& error)
{
    if (options.action == ProgramOptions::Action::List)
    {
        for (const char* name : {"p", "n", "c", "l", "w", "b", "r", "reader", "no-resync", "reopen", "s",
                                 "duration", "interval", "json-stream", "q", "v"})
            if (parser.Found(wxString::FromUTF8(name)))
            {
                error = std::string("option --list takes no option of a run (") +
                        (std::strlen(name) == 1 ? "-" : "--") + name +
                        " given); only --json may come with it";
                return false;
            }
        return true;
    }
    if (options.jsonPath == "-" && options.svgPath == "-")
    {
        error = "options --json and --svg cannot both write to standard output (-)";
        return false;
    }
    if (!options.jsonPath.empty() && !options.svgPath.empty() && options.jsonPath != "-" &&
        options.svgPath != "-" && sameFile(options.jsonPath, options.svgPath))
    {
        error = "options --json and --svg name the same file (" + options.svgPath +
                "): one would replace the other";
        return false;
    }
    return true;
}

// What each option's value is, for the usage text: the parser calls every value <str>, numbers included.
const struct
{
    const char* shortName;
    const char* longName;
    const char* value;
} valueNames[] = {
    {"p", "port", "PORT"}, {"n", "count", "N"},  {"c", "command", "TEXT"}, {"l", "length", "N"},
    {"w", "wait", "MS"},   {"b", "budget", "N"}, {"r", "baud", "RATE"},    {"", "reader", "prompt|sleep"},
    {"j", "json", "FILE"}, {"s", "svg", "FILE"}, {"", "duration", "TIME"}, {"", "interval", "TIME"}};

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// "  -x, --name=<V>" or, for an option with no short name, "      --name=<V>".
bool isOptionLine(const std::string& line)
{
    const std::string::size_type first = line.find_first_not_of(' ');
    return first >= 2 && first != std::string::npos && line[first] == '-';
}

// The usage text with each option's value named for what it takes, its option column aligned again.
std::string withValueNames(std::string usage)
{
    for (const auto& v : valueNames)
    {
        replaceAll(usage, std::string("[-") + v.shortName + " <str>]",
                   std::string("[-") + v.shortName + " <" + v.value + ">]");
        replaceAll(usage, std::string("--") + v.longName + "=<str>",
                   std::string("--") + v.longName + "=<" + v.value + ">");
        replaceAll(usage, std::string("[--") + v.longName + " <str>]",
                   std::string("[--") + v.longName + " <" + v.value + ">]");
    }
    // Option lines are "  -x, --name=<V>", blanks, a tab and the description.
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(usage.substr(start, end - start));
    lines.push_back(usage.substr(start));
    std::string::size_type width = 0;
    for (std::string& line : lines)
    {
        const std::string::size_type tab = line.find('\t');
        if (!isOptionLine(line) || tab == std::string::npos)
            continue;
        const std::string::size_type used = line.find_last_not_of(' ', tab - 1) + 1;
        line = line.substr(0, used) + line.substr(tab);
        width = std::max(width, used);
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        std::string line = lines[i];
        const std::string::size_type tab = line.find('\t');
        if (isOptionLine(line) && tab != std::string::npos && tab < width)
            line.insert(tab, width - tab, ' ');
        text += line;
        if (i + 1 < lines.size())
            text += '\n';
    }
    return text;
}

bool takeBaudRate(const wxCmdLineParser& parser, int& rate, std::string& error)
{
    wxString value;
    if (!parser.Found(wxT("r"), &value))
        return true;
    const std::string text = UnicodeHelper::toBytes(value);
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

bool takeReader(const wxCmdLineParser& parser, RunReader& reader, std::string& error)
{
    wxString value;
    if (!parser.Found(wxT("reader"), &value))
        return true;
    for (const RunReader kind : {RunReader::Prompt, RunReader::Sleep})
        if (value == wxString::FromUTF8(readerName(kind)))
        {
            reader = kind;
            return true;
        }
    error = "option --reader takes prompt or sleep, not \"" + UnicodeHelper::toBytes(value) + "\"";
    return false;
}

// The longest run and the longest interval: a year, far beyond any drive, and within the counters.
const uint64_t maxDurationMs = 366ull * 24 * 3600 * 1000;

bool takeTime(const wxCmdLineParser& parser, const char* name, uint64_t& ms, std::string& error)
{
    wxString value;
    if (!parser.Found(wxString::FromUTF8(name), &value))
        return true;
    if (parseTime(UnicodeHelper::toBytes(value), maxDurationMs, ms))
        return true;
    error = std::string("option --") + name +
            " takes a time above 0: whole seconds, or a number with s, m, h or ms (90, 30m, 2h, 500ms), up " +
            "to 366 days, not \"" + UnicodeHelper::toBytes(value) + "\"";
    return false;
}

// --duration, --interval, the stream, -q and -v; a duration without -n lifts the default count.
bool takeRunLength(const wxCmdLineParser& parser, ProgramOptions& options, std::string& error)
{
    if (!takeTime(parser, "duration", options.durationMs, error) ||
        !takeTime(parser, "interval", options.intervalMs, error))
        return false;
    if (options.durationMs != 0 && !parser.Found(wxT("n")))
        options.params.sampleCount = UINT32_MAX;
    options.quiet = parser.Found(wxT("q"));
    options.verbose = parser.Found(wxT("v"));
    if (options.quiet && options.verbose)
    {
        error = "options --quiet (-q) and --verbose (-v) cannot come together";
        return false;
    }
    const std::string& json = options.jsonPath;
    const bool jsonl = json.size() > 6 && json.compare(json.size() - 6, 6, ".jsonl") == 0;
    options.jsonStream = parser.Found(wxT("json-stream")) || jsonl;
    if (options.jsonStream && json.empty())
    {
        error = "option --json-stream needs --json FILE (- for standard output)";
        return false;
    }
    return true;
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

// The arguments as wide text by the program's text rule, so a port path in any bytes comes back unchanged.
struct WideArguments
{
    explicit WideArguments(int argc, char** argv)
    {
        for (int i = 0; i < argc; ++i)
            texts.push_back(UnicodeHelper::fromByteString(argv[i]));
        for (wxString& text : texts)
            pointers.push_back(const_cast<wxChar*>(text.wx_str()));
        pointers.push_back(nullptr);
    }
    std::vector<wxString> texts;
    std::vector<wxChar*> pointers;
};
} // namespace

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
    WideArguments arguments(argc, argv);
    wxCmdLineParser parser(argc, arguments.pointers.data());
    describe(parser);

    CollectedOutput collected;
    wxMessageOutput* previous = wxMessageOutput::Set(&collected);
    const int parsed = parser.Parse(false);
    wxMessageOutput::Set(previous);
    if (parsed != 0)
    {
        error = UnicodeHelper::toBytes(collected.collected.Trim());
        return false;
    }
    if (parser.Found(wxT("h")))
    {
        options.action = ProgramOptions::Action::Help;
        return true;
    }
    if (parser.Found(wxT("V")))
    {
        options.action = ProgramOptions::Action::Version;
        return true;
    }
    if (parser.Found(wxT("L")))
        options.action = ProgramOptions::Action::List;
    if (!takeText(parser, "p", "port", options.params.port, error) ||
        !takeText(parser, "c", "command", options.params.realtimeCommand, error))
        return false;
    for (const NumberOption& option : numberOptions)
        if (!takeNumber(parser, option, options.params, error))
            return false;
    if (!takeBaudRate(parser, options.baudRate, error) || !takeReader(parser, options.reader, error))
        return false;
    options.resync = !parser.Found(wxT("no-resync"));
    options.reopen = parser.Found(wxT("reopen"));
    if (!takeText(parser, "j", "json", options.jsonPath, error) ||
        !takeText(parser, "s", "svg", options.svgPath, error))
        return false;
    if (options.action == ProgramOptions::Action::Run && !takeRunLength(parser, options, error))
        return false;
    return checkCombination(parser, options, error);
}

std::string usageText()
{
    char name[] = "serialtest";
    char* argv[] = {name, nullptr};
    wxCmdLineParser parser(1, argv);
    describe(parser);
    return withValueNames(UnicodeHelper::toBytes(parser.GetUsageString()));
}

std::string versionText()
{
    return SERIALTEST_VERSION;
}
