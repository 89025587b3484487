/*
 * Defines the command line, parses it with wxCmdLineParser and turns it into checked
 * ProgramOptions. parseOptions starts from the defaults and lets one helper per kind of value
 * replace what was given. The helpers share a convention: true when the option is absent or good,
 * false with error filled when it is bad, so the first bad value ends the parse. The parser
 * handles values as plain text; ranges and allowed words are checked here. The same option
 * description serves both parsing and the help text.
 */
#include "app/Options.h"

#include "app/SerialTestRun.h"
#include "comm/UnicodeHelper.h"
#include "serial/BaudRates.h"

#include <wx/cmdline.h>
#include <wx/msgout.h>

#include <cstdint>
#include <memory>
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
    // Appends, because the parser may report several messages in one parse.
    void Output(const wxString& text) override { collected += text; }
    wxString collected;
};

// One numeric option: its names, its largest value and, as a pointer to member, the parameter it
// sets. This lets one function handle all rows of the table.
struct NumberOption
{
    const char* shortName;
    const char* longName;
    uint32_t max;
    uint32_t TestParams::*field;
};

// The short names must be ones that describe() declares, since takeNumber looks the options up by
// them. The limits must also agree with the ranges given in the help texts there.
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
    // On Windows the parser would also take "/" as the start of an option; with "-" alone a
    // command line is split by the same rule on each platform.
    parser.SetSwitchChars(wxT("-"));
    parser.SetLogo(
        wxString::Format(wxT("serialtest %s: how reliably and how fast a control unit answers ")
                             wxT("real-time data requests over a serial line.\n")
                                 wxT("Without options it asks for the six values; with any option it runs ")
                                     wxT("without questions and every value not given takes its default."),
                         wxString::FromUTF8(versionText())));
    // No value type is given here or for the other options, so the parser hands over text and the
    // take functions judge it. That gives numbers the program's own strict rule and error
    // messages.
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
    parser.AddOption(wxT("b"), wxT("budget"),
                     wxString::Format(wxT("empty reads allowed per answer, 0 to %u (default %u)"), anyCount,
                                      defaultReadByteTimeout));
    parser.AddOption(wxT("r"), wxT("baud"),
                     wxString::Format(wxT("line speed in baud, one of %s (default %d)"),
                                      wxString::FromUTF8(baudRateList()), defaultBaudRate));
    // Has no short name, so takeReader must look it up by the long one.
    parser.AddOption(wxEmptyString, wxT("reader"),
                     wxT("after a read that finds nothing: prompt (wait up to 1 ms for the next byte and ")
                         wxT("read it as it arrives) or sleep (sleep 1 ms, as the dialogue does); default ")
                             wxT("prompt"));
    parser.AddOption(wxT("j"), wxT("json"), wxT("write the result as JSON to FILE (- for standard output)"));
    parser.AddOption(wxT("s"), wxT("svg"),
                     wxT("write the run's stall chart (empty reads per byte position) as SVG to FILE"));
    // A capital letter, because "l" is the answer length.
    parser.AddSwitch(wxT("L"), wxT("list"),
                     wxT("list the serial ports present, with their adapters, and exit"));
    // An ordinary switch, not marked as the parser's help option: Parse then succeeds with it and
    // parseOptions decides what to do.
    parser.AddSwitch(wxT("h"), wxT("help"), wxT("show this help and exit"));
    parser.AddSwitch(wxT("V"), wxT("version"), wxT("show the version and exit"));
}

// A text option's bytes, when given; false with an error when it is given empty.
bool takeText(const wxCmdLineParser& parser, const char* shortName, const char* longName, std::string& field,
              std::string& error)
{
    wxString value;
    // When the option is absent the field keeps what it held, which is how the defaults survive.
    if (!parser.Found(wxString::FromUTF8(shortName), &value))
        return true;
    // An empty value, as in -j "", is refused. For the JSON and SVG paths this leaves the empty
    // string free to mean that no file was asked for.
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
    // The field is written only on success, so a refused value leaves the default in place. A
    // sign, a blank, a decimal point or no digit at all is refused with the message below.
    if (parsePlainDecimal(UnicodeHelper::toBytes(value), option.max, params.*option.field))
        return true;
    error = std::string("option --") + option.longName + " (-" + option.shortName +
            ") takes a whole number from 0 to " + std::to_string(option.max) + ", not \"" +
            UnicodeHelper::toBytes(value) + "\"";
    return false;
}

bool takeBaudRate(const wxCmdLineParser& parser, int& rate, std::string& error)
{
    wxString value;
    if (!parser.Found(wxT("r"), &value))
        return true;
    const std::string text = UnicodeHelper::toBytes(value);
    uint32_t parsed = 0;
    // The limit is tested before the cast to int: 4294967295 parses as a 32-bit number but does
    // not fit an int. Only then is the rate looked up among the supported ones.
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
    // Compared exactly, so "Sleep" with a capital is refused. A new reader kind has to be added to
    // this list and to the error text.
    for (const RunReader kind : {RunReader::Prompt, RunReader::Sleep})
        if (value == wxString::FromUTF8(readerName(kind)))
        {
            reader = kind;
            return true;
        }
    error = "option --reader takes prompt or sleep, not \"" + UnicodeHelper::toBytes(value) + "\"";
    return false;
}

// Takes the constants that describe() prints as defaults, so the help and the behaviour agree.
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
        // The pointers are taken in a second loop, after texts has its final size: while it grows,
        // its strings can move and earlier pointers would dangle.
        for (wxString& text : texts)
            pointers.push_back(const_cast<wxChar*>(text.wx_str()));
        // The closing null pointer that an argv array has; it is not counted in argc.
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
    // Without this test an empty text would pass the loop and count as 0.
    if (text.empty())
        return false;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, not at the end: result is then at most 4294967295 before the
        // next step, and ten times that plus 9 fits easily in 64 bits, however long the text is.
        // With max 255, "300" goes 3, 30, 300 and is refused at the last digit. value stays
        // untouched on refusal.
        if (result > max)
            return false;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

// Gives false with error filled when the line is wrong; options may then be partly filled and
// should not be used.
bool parseOptions(int argc, char** argv, ProgramOptions& options, std::string& error)
{
    // Whatever the caller's object held is dropped, so nothing from an earlier parse shows
    // through.
    options = ProgramOptions();
    options.params = defaultParams();
    WideArguments arguments(argc, argv);
    wxCmdLineParser parser(argc, arguments.pointers.data());
    describe(parser);

    CollectedOutput collected;
    // The message target is global to the program: it is swapped for the parse alone and put back
    // straight after, before any return, because collected is a local object.
    wxMessageOutput* previous = wxMessageOutput::Set(&collected);
    // False keeps the parser from adding the whole usage text to an error. Zero means that the
    // line was understood.
    const int parsed = parser.Parse(false);
    wxMessageOutput::Set(previous);
    if (parsed != 0)
    {
        error = UnicodeHelper::toBytes(collected.collected.Trim());
        return false;
    }
    // Help, then version, come before the value checks: "-h -n abc" shows the help and does not
    // complain about the count.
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
    // No return here, unlike the two above: the list can go to the --json path, which is still to
    // be read. The other values are checked as well, so a bad count is an error even with -L.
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
    return takeText(parser, "j", "json", options.jsonPath, error) &&
           takeText(parser, "s", "svg", options.svgPath, error);
}

std::string usageText()
{
    // An array and not a literal, because argv needs pointers to writable characters.
    char name[] = "serialtest";
    char* argv[] = {name, nullptr};
    // Given only the program's name, which heads the usage line; nothing is parsed, the parser is
    // there for its description.
    wxCmdLineParser parser(1, argv);
    describe(parser);
    return UnicodeHelper::toBytes(parser.GetUsageString());
}

std::string versionText()
{
    return SERIALTEST_VERSION;
}
