// The command line of a scripted run: each option, the defaults, and every kind of usage error.
#include "app/scripted/Options.h"
#include "app/scripted/OptionTable.h"
#include "app/scripted/OptionsRun.h"
#include "tests/app/ExpectParams.h"
#include "platform/ProgramPath.h"
#include "platform/UserFolders.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{
// The outcome of one parse: ok is what parseOptions returned, options what it filled in, error its
// message. Tests that read options in depth assert ok first and print error with the failure, so a
// refused command line shows its reason instead of a row of wrong values.
struct Parsed
{
    bool ok = false;
    ProgramOptions options;
    std::string error;
};

// Runs the parser as main would, on a list of arguments without the program's name. The list is
// taken by value because it is changed here and because argv holds pointers into its strings, so
// it has to live, unmoved, until parseOptions returns.
Parsed parse(std::vector<std::string> args)
{
    // The program's name takes the place of argv[0]. It goes in before any pointer is taken: an
    // insertion moves the strings, and pointers taken earlier would dangle.
    args.insert(args.begin(), "serialtest");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // A closing null pointer, as main's argv has, which the count passed below leaves out:
    // parse({"-n", "5"}) gives a count of 3 and four pointers.
    argv.push_back(nullptr);
    Parsed p;
    p.ok = parseOptions(static_cast<int>(args.size()), argv.data(), p.options, p.error);
    return p;
}

// The help with its lines joined again: each run of blanks and line ends one blank.
std::string unwrapped(const std::string& text)
{
    // The text is built one character at a time, and a blank is added only after something that is
    // not a blank. So "  a \n   b" becomes "a b": leading blanks vanish, while one blank can stay
    // at the end. Tabs are kept as they are.
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\n')
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    return out;
}
} // namespace

// Goes through the ways to write an option: short and long names, a value after a blank, attached
// to a short name, or after "=".
TEST(OptionsTest, EachOptionSetsItsValueAndTheRestTakeTheirDefaults)
{
    const Parsed none = parse({"-j", "out.json"});
    ASSERT_TRUE(none.ok) << none.error;
    // After the port, expectParams takes the values in the order of the options -n, -c, -l, -w and
    // -b: here a count of 1000, the command D, a length of 64, a wait of 0 and a budget of 64.
    expectParams(none.options.params, "COM3", 1000, "D", 64, 0, 64);
    EXPECT_EQ(none.options.jsonPath, "out.json");

    // Zero is a value of its own for the length and the budget and must not fall back to the
    // default of 64. The percent sign in the command has to come through as plain text, not as a
    // format.
    const Parsed shortNames =
        parse({"-p", "/dev/ttyUSB0", "-n", "5", "-c", "RT%s", "-l", "0", "-w", "10", "-b", "0"});
    ASSERT_TRUE(shortNames.ok) << shortNames.error;
    expectParams(shortNames.options.params, "/dev/ttyUSB0", 5, "RT%s", 0, 10, 0);
    EXPECT_EQ(shortNames.options.jsonPath, "");
    EXPECT_EQ(shortNames.options.action, ProgramOptions::Action::Run);

    // A short option's value may follow it at once; "--" ends the options.
    const Parsed attached = parse({"-n5", "-p/dev/ttyACM0", "--log-dir", "logs", "--"});
    ASSERT_TRUE(attached.ok) << attached.error;
    EXPECT_EQ(attached.options.params.sampleCount, 5u);
    EXPECT_EQ(attached.options.params.port, "/dev/ttyACM0");
    EXPECT_EQ(attached.options.logDir, "logs");

    // Bytes have to pass unchanged: the port mixes a two-byte UTF-8 letter with a lone byte that
    // is not valid UTF-8, and the command has a control character and the byte 0xFF. The numbers
    // are at their upper ends, 65536 for the length and 4294967295 for count and budget, and 007
    // is read as decimal 7.
    const Parsed longNames =
        parse({"--port=/tmp/d\xC3\xB6r \xE9", "--count", "4294967295", "--command=\x01\xFF", "--length=65536",
               "--wait=007", "--budget=4294967295", "--json=-"});
    ASSERT_TRUE(longNames.ok) << longNames.error;
    expectParams(longNames.options.params, "/tmp/d\xC3\xB6r \xE9", 4294967295u, "\x01\xFF", 65536, 7,
                 4294967295u);
    EXPECT_EQ(longNames.options.jsonPath, "-");
}

// The line's settings are kept in the options themselves, beside params, so they are checked one
// by one here and not through expectParams.
TEST(OptionsTest, LineSpeedAndReaderDefaultTo19200AndThePromptReader)
{
    const Parsed none = parse({"-n", "1"});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.options.baudRate, 19200);
    EXPECT_EQ(none.options.reader, RunReader::Prompt);

    // These are the six rates that the usage error for --baud lists; a rate added to the parser
    // needs its place here, in the help test and in that message.
    for (const int rate : {4800, 9600, 19200, 38400, 57600, 115200})
    {
        const Parsed p = parse({"-r", std::to_string(rate)});
        ASSERT_TRUE(p.ok) << rate << ": " << p.error;
        EXPECT_EQ(p.options.baudRate, rate);
    }
    const Parsed longNames = parse({"--baud=57600", "--reader", "sleep"});
    ASSERT_TRUE(longNames.ok) << longNames.error;
    EXPECT_EQ(longNames.options.baudRate, 57600);
    EXPECT_EQ(longNames.options.reader, RunReader::Sleep);
    EXPECT_EQ(parse({"--reader=prompt"}).options.reader, RunReader::Prompt);
    EXPECT_FALSE(none.options.reopen);
    EXPECT_TRUE(parse({"--reopen"}).options.reopen);
}

// The option is a switch that turns off something on by default, so the field has the opposite
// sense of the option: --no-resync makes resync false.
TEST(OptionsTest, RunsKeepInStepUnlessTold)
{
    EXPECT_TRUE(parse({"-n", "1"}).options.resync);
    const Parsed off = parse({"-n", "1", "--no-resync"});
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_FALSE(off.options.resync);
    // It counts as an option of a run, so --list refuses it, and the message has to name the
    // option that was in the way.
    const Parsed list = parse({"--list", "--no-resync"});
    EXPECT_FALSE(list.ok);
    EXPECT_NE(list.error.find("--no-resync given"), std::string::npos) << list.error;
    // A switch takes no value, so even a plausible one after "=" is an error and is not read as
    // the switch alone.
    EXPECT_FALSE(parse({"--no-resync=yes"}).ok);
}

// The action field tells the caller what to do instead of a run. Other options may stand beside
// --help: with "-n 3" after it the action is still Help.
TEST(OptionsTest, HelpAndVersionAreAnswersNotRuns)
{
    EXPECT_EQ(parse({"-h"}).options.action, ProgramOptions::Action::Help);
    EXPECT_EQ(parse({"--help", "-n", "3"}).options.action, ProgramOptions::Action::Help);
    EXPECT_EQ(parse({"-V"}).options.action, ProgramOptions::Action::Version);
    EXPECT_EQ(parse({"--version"}).options.action, ProgramOptions::Action::Version);
    // As Windows programs are asked.
    EXPECT_EQ(parse({"/?"}).options.action, ProgramOptions::Action::Help);
    // The help is wrapped to the terminal's width, so a phrase such as the list of rates may be
    // broken over two lines. Joined again, it can be searched as one string wherever the breaks
    // fall.
    const std::string usage = unwrapped(usageText());
    for (const char* option :
         {"--port", "--count", "--command", "--length", "--wait", "--budget", "--json", "--help", "--version",
          "default COM3", "0 to 4294967295", "0 to 65536", "default 64", "-r, --baud",
          "4800, 9600, 19200, 38400, 57600, 115200 (default 19200)", "--reader", "default prompt"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
    EXPECT_FALSE(versionText().empty());
    // --json goes with --list because it carries the list. The next case shows that standard
    // output can take one of the two outputs while the other goes to a file; only both at once are
    // refused.
    EXPECT_TRUE(parse({"--list", "--json", "-"}).ok);
    EXPECT_TRUE(parse({"-j", "-", "-s", "chart.svg"}).ok);
}

// The help fits a terminal of 80 columns without tabs, lists every option once in its group with the
// form of its value, and keeps the descriptions in one column.
TEST(OptionsTest, HelpIsGroupedAndFitsEightyColumns)
{
    // This test needs the raw text, line ends and indentation included, since the layout is what
    // it checks.
    const std::string usage = usageText();
    // A tab is one character but several columns, so with tabs in the text the line lengths and
    // the description column measured below would mean nothing.
    EXPECT_EQ(usage.find('\t'), std::string::npos) << usage;
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // Cuts the text at its line ends: "a\nb\n" gives "a" and "b". Text after the last line end
    // would not be collected, so the help has to end its last line.
    for (std::string::size_type end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(usage.substr(start, end - start));
    // Fewer than 80 leaves the last column free, so a line has at most 79 characters. The size is
    // in bytes, which equals columns as long as the help is plain ASCII.
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), 80u) << line;

    // Each group heading, then its options' forms, in this order.
    const char* inOrder[] = {"The run:",
                             "-n, --count=N",
                             "-c, --command=TEXT",
                             "-l, --length=N",
                             "-w, --wait=MS",
                             "-b, --budget=N",
                             "--no-resync",
                             "The line:",
                             "-p, --port=PORT",
                             "-r, --baud=RATE",
                             "--reader=prompt|sleep",
                             "--reopen",
                             "Outputs:",
                             "-j, --json=FILE",
                             "-s, --svg=FILE",
                             "--log-dir=DIR",
                             "Other:",
                             "-L, --list",
                             "-h, --help",
                             "-V, --version"};
    // Each search starts where the one before it matched. A form that stands in the help but ahead
    // of its predecessor is therefore not found, which is how the order is checked along with the
    // presence.
    std::string::size_type at = 0;
    for (const char* shown : inOrder)
    {
        const std::string::size_type found = usage.find(shown, at);
        // This has to end the test: npos carried into the next search as its start would make
        // every later entry fail as well and hide the one that is missing.
        ASSERT_NE(found, std::string::npos) << shown << " (in this order)\n" << usage;
        at = found;
    }
    // Each option's form once; every description starts in the one column.
    std::string::size_type column = std::string::npos;
    for (const std::string& line : lines)
    {
        // A line of an option begins with two blanks and a dash ("  -n, --count=N") or, without a
        // short name, with six blanks and two dashes ("      --reopen"). Headings and the further
        // lines of a description match neither and are passed over.
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0)
            continue;
        const std::string::size_type first = line.find('-');
        // The form ends at the first two blanks in a row, so the single blank in "-n, --count=N"
        // stays inside it. Without such a gap the form runs to the end of the line, as substr cuts
        // a count that is too large.
        const std::string::size_type gap = line.find("  ", first);
        const std::string form = line.substr(first, gap - first);
        // The first and the last place of the form are the same only if it occurs once, so a
        // description that repeats the full form of an option fails here too.
        EXPECT_EQ(usage.find(form), usage.rfind(form)) << form;
        if (gap == std::string::npos)
            continue; // a long form has its description on the next line
        // The first description found sets the column and the later ones are held to it, so the
        // whole block may move without a change to this test.
        const std::string::size_type text = line.find_first_not_of(' ', gap);
        if (column == std::string::npos)
            column = text;
        EXPECT_EQ(text, column) << line;
    }
    // This sentence is longer than a line of the help, so it can only be found in the unwrapped
    // text.
    EXPECT_NE(unwrapped(usage).find("dropped at its N-th empty read; 0 drops every answer at its first read"),
              std::string::npos)
        << usage;
    EXPECT_NE(usage.find("Exit status:"), std::string::npos);
}

// --list comes with no option of a run: every option the help lists under the run, the line and the
// outputs (but --json, which gives the list) is refused with it, a new one as soon as it is in the help.
TEST(OptionsTest, ListRefusesEveryOptionOfARunTheHelpLists)
{
    // A value each kind of option takes, so that only the combination is wrong.
    const std::pair<std::string, std::string> values[] = {
        {"PORT", "/dev/ttyUSB0"}, {"TEXT", "D"},   {"RATE", "19200"},
        {"FILE", "out.txt"},      {"DIR", "logs"}, {"NAME=VALUE", "dropped=0"},
        {"NAME", "bench"}};
    // The options are read out of the help and not from a list kept here, so the forms have to
    // keep the layout that the test above holds them to.
    const std::string usage = usageText();
    // Follows the headings while the lines are read: it is true from a heading of one of the three
    // groups until the next heading that is none of them, such as "Other:".
    bool inRunGroups = false;
    int refused = 0;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
    {
        const std::string line = usage.substr(start, end - start);
        // A heading is a line that starts without a blank and ends with a colon. Other lines leave
        // the flag alone, so it holds for the option lines below their heading.
        if (!line.empty() && line.back() == ':' && line[0] != ' ')
            inRunGroups = line == "The run:" || line == "The line:" || line == "Outputs:";
        if (!inRunGroups || (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0))
            continue;
        // Takes the long form only: "  -n, --count=N" followed by its description gives
        // "--count=N". The long name is the one that every option has, with or without a short
        // one.
        const std::string::size_type dashes = line.find("--");
        const std::string form = line.substr(dashes, line.find(' ', dashes) - dashes);
        const std::string::size_type eq = form.find('=');
        std::string arg = form;
        if (eq != std::string::npos)
        {
            // Makes a value the option would accept by itself. "prompt|sleep" gives its first
            // choice, prompt; a kind in the table gives the value beside it, so DIR gives logs;
            // anything else, such as N or MS, gets 1. A new kind that does not take 1 needs its
            // row in the table.
            const std::string kind = form.substr(eq + 1);
            std::string value = kind.find('|') != std::string::npos ? kind.substr(0, kind.find('|')) : "1";
            for (const auto& known : values)
                if (kind == known.first)
                    value = known.second;
            // The "=" is kept, so "--count=N" becomes the single argument "--count=1".
            arg = form.substr(0, eq + 1) + value;
        }
        // The "=" is part of the comparison so that only --json itself is the exception; an option
        // whose name merely begins the same, such as --json-stream, is still expected to be
        // refused.
        if (form.rfind("--json=", 0) == 0)
        {
            EXPECT_TRUE(parse({"--list", arg}).ok) << arg;
            continue;
        }
        // The message is checked along with the refusal, because a made-up value that the option
        // does not take would also be refused, but for the wrong reason.
        const Parsed p = parse({"--list", arg});
        EXPECT_FALSE(p.ok) << arg;
        EXPECT_NE(p.error.find("option --list takes no option of a run"), std::string::npos)
            << arg << ": " << p.error;
        ++refused;
    }
    // Guards against a test that passes by checking nothing: if the headings or the indentation
    // changed, the loop would match no line and no expectation in it would run.
    EXPECT_GE(refused, 11) << usage;
}

// A table of command lines, each with the part of the message that has to appear. Rows that share
// a message give it in full once and only the option's name after that.
TEST(OptionsTest, UsageErrorsNameTheOptionAndWhatItAccepts)
{
    // Numbers are plain digits, so signs, blanks, hex and fractions are refused, as is 4294967296,
    // one above the largest 32-bit value. An option given twice is an error even as a switch, and
    // "/?" counts as --help for that. Files are compared by what they name and not by spelling, so
    // same.out and ./same.out clash. Each row needs at least one argument, as the first is printed
    // when a row fails.
    struct
    {
        std::vector<std::string> args;
        const char* named; // part of the message
    } cases[] = {
        {{"-n", "-5"}, "--count (-n) takes a whole number from 0 to 4294967295"},
        {{"-n", "+5"}, "--count"},
        {{"-n", " 5"}, "--count"},
        {{"-n", "5 "}, "--count"},
        {{"-n", "0x10"}, "--count"},
        {{"-n", ""}, "--count"},
        {{"-n", "4294967296"}, "--count"},
        {{"-n", "99999999999999999999999"}, "--count"},
        {{"-l", "65537"}, "--length (-l) takes a whole number from 0 to 65536"},
        {{"-w", "1.5"}, "--wait"},
        {{"--budget=ten"}, "--budget"},
        {{"-p", ""}, "--port (-p) needs a value that is not empty"},
        {{"--command="}, "--command"},
        {{"-j", ""}, "--json"},
        {{"-p"}, "option --port (-p) needs a value (PORT)"},
        {{"--count"}, "option --count (-n) needs a value (N)"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=3"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"COM5", "stray"}, "unexpected argument \"stray\": the one argument without an option is the port"},
        {{"--", "COM5", "stray"}, "unexpected argument \"stray\""},
        {{"-p", "COM5", "COM6"}, "the port is given twice (COM5 and COM6): give it once, by --port (-p) or"},
        {{"COM6", "--port=COM5"}, "the port is given twice (COM6 and COM5)"},
        {{"-j=out.json"},
         "option --json (-j) takes its value after a blank or at once (-j FILE, -jFILE), "
         "not after \"=\""},
        {{"-n=5"}, "option --count (-n) takes its value after a blank or at once"},
        {{"-q", "-q"}, "option --quiet (-q) is given twice"},
        {{"--reopen", "--reopen"}, "option --reopen is given twice"},
        {{"-h", "/?"}, "option --help (-h) is given twice"},
        {{"--list=yes"}, "option --list (-L) takes no value"},
        {{"-LV"}, "option --list (-L) takes no value"},
        {{"-n", "3", "--count=4"}, "option --count (-n) is given twice"},
        {{"--list", "-n", "3"}, "--list takes no option of a run (-n given)"},
        {{"-L", "--svg=x.svg"}, "--list takes no option of a run (-s given)"},
        {{"-L", "--log-dir=logs"}, "--list takes no option of a run (--log-dir given)"},
        {{"--log-dir="}, "option --log-dir needs a value that is not empty"},
        {{"--list", "--reopen"}, "--list takes no option of a run (--reopen given)"},
        {{"-j", "-", "-s", "-"}, "cannot both write to standard output"},
        {{"-j", "same.out", "-s", "./same.out"}, "--json and --svg name the same file (./same.out)"},
        {{"-r", "12345"},
         "--baud (-r) takes one of the rates 4800, 9600, 19200, 38400, 57600, 115200, not \"12345\""},
        {{"--baud=300"}, "--baud"},
        {{"-r", "0"}, "--baud"},
        {{"-r", "-19200"}, "--baud"},
        {{"-r", "19200 "}, "--baud"},
        {{"-r", "4294987496"}, "--baud"}, // 19200 beyond 32 bits
        {{"-r"}, "option --baud (-r) needs a value (RATE)"},
        {{"--reader", "fast"}, "--reader takes prompt or sleep, not \"fast\""},
        {{"--reader=Prompt"}, "--reader"},
        {{"--reader="}, "--reader"},
        {{"--limit", "drops=1"},
         "option --limit takes NAME=VALUE, one of dropped=0.5% or dropped=3, p99=40ms, max=200ms, rate=25, "
         "share=0.95, outages=0, outage=2s, lineErrors=0, outOfStep=0; not \"drops=1\""},
        {{"--limit=p99=40"}, "option --limit p99 takes an answer time with ms or s (40ms, 0.2s), at most"},
        {{"--limit", "dropped"},
         "option --limit dropped takes a share of the requests with % (0.5%) or a count"},
        {{"--limit", "dropped=1", "--limit", "dropped=2%"}, "option --limit dropped is given twice"},
        {{"--limit"}, "option --limit needs a value (NAME=VALUE)"},
        {{"-L", "--limit", "dropped=0"}, "--list takes no option of a run (--limit given)"},
        {{"--csv="}, "option --csv needs a value that is not empty"},
        {{"--metrics", "-"}, "option --metrics takes a file, which is replaced whole at each update"},
        {{"--label", ""}, "option --label needs a value that is not empty"},
        {{"--label", "a", "--label", "b"}, "option --label is given twice"},
        {{"-p", "/dev/ttyUSB0", "--label", "/dev/ttyUSB0="}, "option --label takes NAME or PORT=NAME"},
        {{"-j", "-", "--csv", "-"}, "options --json and --csv cannot both write to standard output (-)"},
        {{"--csv", "run.out", "--metrics", "./run.out"},
         "--csv and --metrics name the same file (./run.out)"},
        {{"-s", "same.out", "--csv", "./same.out"}, "--svg and --csv name the same file (./same.out)"},
        {{"--try-latency", "1,0"}, "option --try-latency takes latency timer values of 1 to 255 ms"},
        {{"--try-latency", "256"}, "--try-latency takes latency timer values"},
        {{"--try-latency", "1,,2"}, "--try-latency takes latency timer values"},
        {{"--try-latency", "1,2,"}, "--try-latency takes latency timer values"},
        {{"--try-latency", "4,4"}, "each once, not \"4,4\""},
        {{"--try-latency", "1 2"}, "--try-latency takes latency timer values"},
        {{"--try-latency="}, "option --try-latency needs a value that is not empty"},
        {{"--try-latency"}, "option --try-latency needs a value (MS,MS,...)"},
        {{"--try-latency", "1,16", "-j", "r.json"}, "--try-latency makes a short run per value"},
        {{"--try-latency", "1,16", "--limit", "p99=40ms"}, "cannot come with --limit"},
        {{"-L", "--try-latency", "1"}, "--list takes no option of a run (--try-latency given)"},
    };
    for (const auto& c : cases)
    {
        const Parsed p = parse(c.args);
        // Both checks are needed: the first alone would accept a refusal for some other reason,
        // the second alone a message beside a successful parse.
        EXPECT_FALSE(p.ok) << c.args[0];
        EXPECT_NE(p.error.find(c.named), std::string::npos) << c.args[0] << ": " << p.error;
    }
}

// --limit is the one option given again and again, each limit taken in its order; the outputs for other
// tools take their files, and the unit's label its name.
TEST(OptionsTest, LimitsAreTakenInTheirOrderWithTheOutputsForOtherTools)
{
    // Only the first "=" parts an option from its value, so "--limit=dropped=0.5%" gives --limit
    // the value "dropped=0.5%". The other options between the limits must not disturb their order.
    const Parsed p = parse({"--limit", "p99=40ms", "--limit=dropped=0.5%", "--csv", "run.csv", "--metrics",
                            "run.prom", "--label", "bench 3", "--limit", "share=95%"});
    ASSERT_TRUE(p.ok) << p.error;
    // The entries are read by index below, so a wrong number has to end the test here.
    ASSERT_EQ(p.options.limits.size(), 3u);
    EXPECT_EQ(p.options.limits.list()[0].text, "p99=40ms");
    EXPECT_EQ(p.options.limits.list()[1].text, "dropped=0.5%");
    EXPECT_TRUE(p.options.limits.list()[1].percent);
    // A share may be written as a percentage or a fraction: 95% is stored as the bound 0.95, the
    // same as share=0.95.
    EXPECT_DOUBLE_EQ(p.options.limits.list()[2].bound, 0.95);
    EXPECT_EQ(p.options.csvPath, "run.csv");
    EXPECT_EQ(p.options.metricsPath, "run.prom");
    EXPECT_EQ(p.options.label, "bench 3");
    // The metrics file ends in .prom, so there is nothing to remark on; the next case shows the
    // note for another ending.
    EXPECT_TRUE(p.options.notes.empty());

    // A metrics file the node exporter would pass over gets a note, not a refusal.
    const Parsed txt = parse({"--metrics", "run.txt"});
    ASSERT_TRUE(txt.ok) << txt.error;
    ASSERT_EQ(txt.options.notes.size(), 1u);
    EXPECT_NE(txt.options.notes[0].find("does not end in .prom"), std::string::npos) << txt.options.notes[0];
    EXPECT_TRUE(parse({}).options.limits.empty());

    // With one port, PORT=NAME names it as in a run of several; a name of another form keeps its "=".
    const struct
    {
        std::vector<std::string> args;
        const char* label;
    } labels[] = {{{"-p", "/dev/ttyUSB0", "--label", "/dev/ttyUSB0=SN 7"}, "SN 7"},
                  {{"/dev/ttyUSB0", "--label=/dev/ttyUSB0=a=b"}, "a=b"},
                  {{"-p", "/dev/ttyUSB0", "--label", "socket=3"}, "socket=3"},
                  {{"-p", "/dev/ttyUSB0", "--label", "/dev/ttyUSB1=x"}, "/dev/ttyUSB1=x"}};
    // The text before the first "=" is dropped only if it is the port of this run, whether that
    // came by -p or as the bare argument. So "/dev/ttyUSB0=a=b" becomes "a=b", while "socket=3"
    // and the name with the other port, /dev/ttyUSB1, stay whole.
    for (const auto& c : labels)
    {
        const Parsed labelled = parse(c.args);
        ASSERT_TRUE(labelled.ok) << labelled.error;
        EXPECT_EQ(labelled.options.label, c.label);
    }
}

// --try-latency takes its values in their order; each value's run is short unless -n or --duration says.
TEST(OptionsTest, TryLatencyTakesItsValuesAndAShortRunEach)
{
    const Parsed p = parse({"--try-latency", "16,1,2,4,8", "-p", "/dev/ttyUSB0"});
    ASSERT_TRUE(p.ok) << p.error;
    // The values stay as typed and are not sorted: 16 comes first here.
    EXPECT_EQ(p.options.tryLatencyMs, (std::vector<int>{16, 1, 2, 4, 8}));
    // With --try-latency the count no longer defaults to 1000 but to a smaller constant, which
    // applies only if neither -n nor --duration is given.
    EXPECT_EQ(p.options.params.sampleCount, tryLatencyDefaultCount);
    EXPECT_EQ(parse({"--try-latency=1", "-n", "50"}).options.params.sampleCount, 50u);
    const Parsed timed = parse({"--try-latency", "255", "--duration", "5s"});
    ASSERT_TRUE(timed.ok) << timed.error;
    EXPECT_EQ(timed.options.durationMs, 5000u);
    // With a duration and no -n the count is set to its maximum, so that the time and not the
    // number of requests ends the run.
    EXPECT_EQ(timed.options.params.sampleCount, UINT32_MAX);
    EXPECT_TRUE(parse({}).options.tryLatencyMs.empty());
}

// One argument that is no option is the port, as -p gives it (the habit of terminal programs); a second is
// a usage error that shows the usage.
TEST(OptionsTest, AnArgumentWithoutAnOptionIsThePort)
{
    // The port may stand before or after the options, and the count shows that the options around
    // it are still read. After "--" nothing is an option any more, so "-odd name" is a port in
    // spite of its dash.
    const struct
    {
        std::vector<std::string> args;
        const char* port;
        uint32_t count;
    } cases[] = {
        {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", 1000},
        {{"-n", "5", "COM5"}, "COM5", 5},
        {{"COM5", "-n5"}, "COM5", 5},
        {{"--", "-odd name"}, "-odd name", 1000},
        {{"-n", "5", "--", "COM5"}, "COM5", 5},
    };
    for (const auto& c : cases)
    {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << c.args[0] << ": " << p.error;
        EXPECT_EQ(p.options.params.port, c.port);
        EXPECT_EQ(p.options.params.sampleCount, c.count);
        EXPECT_EQ(p.options.action, ProgramOptions::Action::Run);
    }
    // The usage follows the message on a new line, which is why the text searched for begins with
    // a line end.
    const Parsed two = parse({"COM5", "COM6"});
    EXPECT_FALSE(two.ok);
    EXPECT_NE(two.error.find("\nUsage: serialtest [OPTION]... [PORT]"), std::string::npos) << two.error;
    // A bare port belongs to a run just as -p does, so --list refuses it too.
    const Parsed list = parse({"--list", "COM5"});
    EXPECT_FALSE(list.ok);
    EXPECT_NE(list.error.find("option --list takes no option of a run"), std::string::npos) << list.error;
    EXPECT_NE(usageText().find("serialtest [OPTION]... [PORT]"), std::string::npos) << usageText();
}

// -b is the budget of empty reads, where terminal programs take it for the line rate: a budget that is one
// of the line rates brings a note (for standard error) that says which is which, unless -q; the help says it
// beside -b.
TEST(OptionsTest, ABudgetThatIsALineRateIsToldApartFromTheRate)
{
    for (const std::string rate : {"4800", "9600", "19200", "38400", "57600", "115200"})
    {
        const Parsed p = parse({"-b", rate, "-p", "COM5"});
        ASSERT_TRUE(p.ok) << p.error;
        // The number is still used as the budget that was asked for and the line rate keeps its
        // default; the note changes nothing in the options.
        EXPECT_EQ(p.options.params.readByteTimeout, std::stoul(rate));
        EXPECT_EQ(p.options.baudRate, 19200);
        ASSERT_EQ(p.options.notes.size(), 1u) << rate;
        // The whole text is compared here, not just a part, with the rate in use at its end.
        EXPECT_EQ(p.options.notes[0], "-b " + rate +
                                          " is the budget of empty reads per answer, not the line rate: the "
                                          "line rate is -r/--baud (now 19200)");
    }
    // The rate in the note is the one chosen by -r, here 9600, and not the default. at() throws if
    // there is no note, so a missing one fails the test instead of reading past the end.
    EXPECT_NE(parse({"--budget=9600", "-r", "9600"}).options.notes.at(0).find("(now 9600)"),
              std::string::npos);
    // Cases without a note: the default budget, a number one above a line rate, a line rate given
    // to -r where it belongs, a line rate with -q, and zero. Each row has at least two arguments,
    // as the second is printed on failure.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-b", "64"},
                                                 {"-b", "115201"},
                                                 {"-r", "115200"},
                                                 {"-b", "9600", "-q"},
                                                 {"-b", "0"}})
    {
        const Parsed p = parse(args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_TRUE(p.options.notes.empty()) << args[1];
    }
    EXPECT_NE(unwrapped(usageText()).find("(default 64); not the line rate, which is -r"), std::string::npos)
        << usageText();
}

// The help says where the log goes for where the program is: an installed program never writes beside
// itself. It names the help switch of Windows programs and the exit status of each way to stop a run.
TEST(OptionsTest, TheHelpSaysWhereTheLogGoesAndHowARunEnds)
{
    // A fresh folder that can be written to plays the part of the program's own folder.
    TempDir own;
    const std::string beside = unwrapped(usageText(own.path()));
    EXPECT_NE(beside.find("goes beside the program (" + own.path() + ")"), std::string::npos) << beside;
#ifndef _WIN32
    // The same text for a program in a system folder: the log goes into the user's log folder, and
    // the word "beside" may not occur anywhere in the help, not even in another sentence.
    const std::string installed = unwrapped(usageText("/usr/bin"));
    EXPECT_EQ(installed.find("beside"), std::string::npos) << installed;
    EXPECT_NE(installed.find("goes into " + userLogFolder() + ","), std::string::npos) << installed;
    EXPECT_NE(installed.find("130 for Ctrl-C"), std::string::npos) << installed;
#else
    EXPECT_NE(beside.find("show this help and exit (/? too)"), std::string::npos) << beside;
    for (const char* status : {"130 Ctrl-C", "149 Ctrl-Break", "129 the console window closed"})
        EXPECT_NE(beside.find(status), std::string::npos) << status << "\n" << beside;
#endif
}

// A run bounded by time: seconds or a unit, the interval of its record, and what goes with them.
TEST(OptionsTest, DurationIntervalAndTheirCompanions)
{
    // A bare number is in seconds, so 90 is 90000 ms and 0007 is 7000; a unit scales it, so 30m is
    // 1800000 and 2h is 7200000. Without --duration the time is 0 and the count 1000; with it the
    // count is at its maximum unless -n sets one, and then both are kept. A JSON file ending in
    // .jsonl is streamed without being asked, while "-" needs --json-stream.
    struct
    {
        std::vector<std::string> args;
        uint64_t durationMs, intervalMs;
        uint32_t count;
        bool stream;
    } good[] = {
        {{"-p", "x"}, 0, 1000, 1000, false},
        {{"--duration", "90"}, 90000, 1000, UINT32_MAX, false},
        {{"--duration=90s", "--interval", "500ms"}, 90000, 500, UINT32_MAX, false},
        {{"--duration", "30m", "-n", "5"}, 1800000, 1000, 5, false},
        {{"--duration", "2h", "--interval=1m"}, 7200000, 60000, UINT32_MAX, false},
        {{"--duration", "0007", "-j", "run.jsonl"}, 7000, 1000, UINT32_MAX, true},
        {{"-j", "-", "--json-stream"}, 0, 1000, 1000, true},
    };
    for (const auto& c : good)
    {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << c.args[0] << " " << p.error;
        EXPECT_EQ(p.options.durationMs, c.durationMs) << c.args[0];
        EXPECT_EQ(p.options.intervalMs, c.intervalMs) << c.args[0];
        EXPECT_EQ(p.options.params.sampleCount, c.count) << c.args[0];
        EXPECT_EQ(p.options.jsonStream, c.stream) << c.args[0];
    }
    EXPECT_TRUE(parse({"-q"}).options.quiet);
    EXPECT_TRUE(parse({"--verbose"}).options.verbose);
    // The limit is 366 days, which are 8784 hours, so 8785h is the first whole hour too many. The
    // value of twenty nines does not fit 64 bits and must be refused, not wrapped to a small time.
    // Units are lower case, follow the digits without a blank and need a number before them.
    const struct
    {
        std::vector<std::string> args;
        const char* named;
    } bad[] = {
        {{"--duration", "0"}, "--duration takes a time above 0"},
        {{"--duration", "0s"}, "--duration"},
        {{"--duration", "-5"}, "--duration"},
        {{"--duration", "5x"}, "not \"5x\""},
        {{"--duration", "5 m"}, "--duration"},
        {{"--duration", "1.5h"}, "--duration"},
        {{"--duration", "m"}, "--duration"},
        {{"--duration", ""}, "--duration"},
        {{"--duration", "367d"}, "--duration"},
        {{"--duration", "8785h"}, "up to 366 days"},
        {{"--duration", "99999999999999999999h"}, "--duration"},
        {{"--interval", "0ms"}, "--interval takes a time above 0"},
        {{"--interval", "1S"}, "--interval"},
        {{"--json-stream"}, "--json-stream needs --json"},
        {{"-q", "-v"}, "--quiet (-q) and --verbose (-v) cannot come together"},
        {{"--list", "--duration", "5"}, "--list takes no option of a run (--duration given)"},
    };
    for (const auto& c : bad)
    {
        const Parsed p = parse(c.args);
        // The remainder picks the second argument where there is one and the first where the row
        // has only one: 1 % 2 is 1, and 1 % 1 is 0.
        EXPECT_FALSE(p.ok) << c.args[0] << " " << c.args[1 % c.args.size()];
        EXPECT_NE(p.error.find(c.named), std::string::npos) << p.error;
    }
}

// --rate: requests per second, whole or with decimals; without it the run is unscheduled (0).
TEST(OptionsTest, RateTakesRequestsPerSecond)
{
    // Both ends of the range, 0.001 and 10000, are accepted. A leading zero does not mean octal:
    // 020 is 20.
    const struct
    {
        std::vector<std::string> args;
        double hz;
    } good[] = {
        {{"-p", "x"}, 0},
        {{"--rate", "20"}, 20},
        {{"--rate=12.5"}, 12.5},
        {{"--rate", "0.001"}, 0.001},
        {{"--rate", "10000"}, 10000},
        {{"--rate", "020"}, 20},
    };
    for (const auto& c : good)
    {
        const Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << c.args.back() << " " << p.error;
        EXPECT_DOUBLE_EQ(p.options.rateHz, c.hz) << c.args.back();
    }
    // A decimal point needs digits on both sides, so ".5" and "20." are refused, as are exponents,
    // units and signs. 10000.5 is just above the range and shows that the fraction counts in the
    // comparison.
    const struct
    {
        std::vector<std::string> args;
        const char* named;
    } bad[] = {
        {{"--rate", "0"}, "option --rate takes requests per second from 0.001 to 10000"},
        {{"--rate", "10000.5"}, "not \"10000.5\""},
        {{"--rate", "-20"}, "--rate"},
        {{"--rate", "1e3"}, "--rate"},
        {{"--rate", "20Hz"}, "--rate"},
        {{"--rate", ".5"}, "--rate"},
        {{"--rate", "20."}, "--rate"},
        {{"--rate", ""}, "--rate"},
        {{"--rate"}, "option --rate needs a value (HZ)"},
        {{"--rate", "20", "--rate", "10"}, "option --rate is given twice"},
        {{"--list", "--rate", "20"}, "--list takes no option of a run (--rate given)"},
    };
    for (const auto& c : bad)
    {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.args.back();
        EXPECT_NE(p.error.find(c.named), std::string::npos) << p.error;
    }
}

#ifdef _WIN32
// A serial port or a reserved device name is no output: refused before anything is opened. NUL and "-"
// stay outputs.
TEST(OptionsTest, WindowsDevicesAreNoOutputs)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-j", "COM6"},
                                                 {"-j", "con.json"},
                                                 {"--svg=PRN"},
                                                 {"-s", "\\\\.\\COM12"},
                                                 {"--list", "--json", "aux"},
                                                 {"-j", "C:\\out\\lpt1.json"}})
    {
        // The parser itself accepts these names; it is outputsCanBeMade that refuses them. The
        // parse therefore has to succeed, or the check under test would not be reached.
        const Parsed p = parse(args);
        ASSERT_TRUE(p.ok) << args.back() << ": " << p.error;
        std::string error;
        EXPECT_FALSE(outputsCanBeMade(p.options, error)) << args.back();
        EXPECT_NE(error.find("a device (a serial port or a reserved name such as CON or PRN), not a file"),
                  std::string::npos)
            << error;
    }
    // Names that must not be caught by mistake: console.json only begins like CON, which is
    // reserved as a whole name before the extension. NUL is a device too but a permitted one, in
    // either case of letters.
    for (const char* output : {"NUL", "nul", "-", "result.json", "console.json"})
    {
        const Parsed p = parse({"-j", output});
        std::string error;
        // The check runs only if the parse succeeded. One of the two messages is empty at that
        // point, so both are printed one after the other.
        EXPECT_TRUE(p.ok && outputsCanBeMade(p.options, error)) << output << ": " << p.error << error;
    }
}
#endif

// Two outputs that are one, however spelt, and an output that is the program itself are usage errors: the
// second would replace the first or land in the same stream, and the program would be lost.
TEST(OptionsTest, OneOutputByTwoNamesAndTheProgramItselfAreRefused)
{
    // The parser runs inside the test program here, so "the program itself" is the test's own
    // executable. Its path has to be known, or the rows below would test something else.
    const std::string program = programPath(nullptr);
    ASSERT_FALSE(program.empty());
    // The rows for other systems than Windows spell standard output in several ways: "-",
    // /dev/stdout, /dev/fd/1 and /proc/self/fd/1 all lead to descriptor 1. The message shows the
    // name given second. The program is refused for every kind of output, and with --list as well.
    const struct
    {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
#ifndef _WIN32
        {{"-j", "/dev/fd/1", "-s", "-"}, "--json and --svg name the same output (-)"},
        {{"-j", "-", "-s", "/dev/stdout"}, "--json and --svg name the same output (/dev/stdout)"},
        {{"-j", "/dev/stdout", "-s", "/proc/self/fd/1", "--json-stream"}, "name the same output"},
#endif
        {{"-j", program}, "is the program itself: name another file for the output"},
        {{"-s", program}, "is the program itself"},
        {{"--list", "-j", program}, "is the program itself"},
        {{"--csv", program}, "is the program itself"},
        {{"--metrics", program}, "is the program itself"},
    };
    for (const auto& c : cases)
    {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.args[1];
        EXPECT_NE(p.error.find(c.named), std::string::npos) << c.args[1] << ": " << p.error;
    }
#ifndef _WIN32
    // Standard output beside a file, and two descriptors: two outputs.
    EXPECT_TRUE(parse({"-j", "/dev/stdout", "-s", "chart.svg"}).ok);
    EXPECT_TRUE(parse({"-j", "/dev/fd/2", "-s", "-"}).ok);
#endif
}

// An explicit --log-dir that cannot take the log is refused before the port opens, as an output is: a file,
// a folder that cannot be made or takes no file, a device; a folder that can is made, with its parents.
TEST(OptionsTest, ALogFolderThatCannotBeMadeIsRefused)
{
    TempDir dir;
    const std::string file = dir.path() + "/file";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete on disk before a case uses its name as a folder.
    std::ofstream(file) << "x";
    // A folder cannot have the name of an existing file, nor can it be made below one. Among the
    // Windows names, COM and LPT followed by a superscript digit, here in UTF-8, are reserved just
    // as those with a plain digit are.
    const struct
    {
        std::string folder;
        const char* reason;
    } cases[] = {
        {file, ""},
        {file + "/logs", ""},
#ifndef _WIN32
        {"/dev/null", "Not a directory"},
        {"/proc/serialtest-logs", "No such file or directory"}, // /proc takes no folder, also from root
        {"/proc", ""},                                          // nor a file
#else
        {"NUL", "a device (a serial port or a reserved name such as CON or NUL), not a folder"},
        {"con", "a device"},
        {"COM6", "a device"},
        {"COM\xC2\xB9", "a device"},
        {"LPT\xC2\xB3", "a device"},
        {dir.path() + "\\CON\\logs", "a device"},
        // cmd's --log-dir "C:\My Logs\" -n 5: the quote and the rest of the line in the name.
        {dir.path() + "\\My Logs\" -n 5",
         "as when a quoted folder ends in \\\": leave out its last backslash"},
#endif
    };
    for (const auto& c : cases)
    {
        ProgramOptions options;
        options.logDir = c.folder;
        std::string error;
        EXPECT_FALSE(logFolderCanBeMade(options, error)) << c.folder;
        // Found at position 0, so the message begins with this text and names the folder exactly
        // as it was given.
        EXPECT_EQ(error.rfind("cannot make the log file in " + c.folder + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Fresh options without a log folder: there is nothing to try, and the check has to succeed
    // and not object to a missing name.
    ProgramOptions options;
    std::string error;
    EXPECT_TRUE(logFolderCanBeMade(options, error)) << "no --log-dir: " << error;
    // Neither a nor b exists yet, so this needs the parents to be made as well.
    options.logDir = dir.path() + "/a/b";
    EXPECT_TRUE(logFolderCanBeMade(options, error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/a/b"));
    // The check finds out whether the folder takes a file by making one there, and has to remove
    // it again, or each run would leave a stray file beside its log.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/a/b")) << "the file tried there is gone again";
}

#ifdef _WIN32
// A file that another program holds open without sharing it (as Excel holds a workbook) could not be
// replaced at the end of the run: the check before the run refuses it, for the result, the chart and the
// stream alike. Once it is closed it is an output again.
TEST(OptionsTest, AnOutputHeldOpenWithoutSharingIsRefused)
{
    TempDir dir;
    for (const char* name : {"\\result.json", "\\chart.svg", "\\run.jsonl"})
    {
        const std::string path = dir.path() + name;
        // Creates the file and keeps it open. Other programs may still open it to read, but not to
        // write, replace or delete it, as only FILE_SHARE_READ is granted. The path is UTF-8 and
        // is made wide for the call.
        HANDLE held =
            ::CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << path;
        // The options are filled by hand, so the parser's own checks play no part here. The
        // chart's name goes to svgPath and the other two to jsonPath.
        ProgramOptions options;
        (std::string(name) == "\\chart.svg" ? options.svgPath : options.jsonPath) = path;
        std::string error;
        EXPECT_FALSE(outputsCanBeMade(options, error)) << path;
        EXPECT_NE(error.find(" to " + path + ": "), std::string::npos) << error;
        ::CloseHandle(held);
        // The same path with nothing else changed, so the refusal above came from the open handle
        // and not from the name or the folder.
        EXPECT_TRUE(outputsCanBeMade(options, error)) << path << ": " << error;
    }
}
#endif

// Tests the number parser by itself, with the largest value allowed passed in, as the options for
// counts and sizes differ only in that limit.
TEST(OptionsTest, PlainDecimalsOnly)
{
    // Leading zeros do not count towards the size, so thirteen digits that make 7 pass a limit of
    // 10. The last row is 2 to the 64th plus 1, which would wrap to 1 in 64-bit arithmetic and
    // then look valid, so an overflow has to be noticed while the digits are added up.
    struct
    {
        const char* text;
        uint32_t max;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", 10, true, 0},
        {"10", 10, true, 10},
        {"11", 10, false, 0},
        {"0000000000007", 10, true, 7},
        {"", 10, false, 0},
        {"-0", 10, false, 0},
        {"1e3", 5000, false, 0},
        {"4294967295", 4294967295u, true, 4294967295u},
        {"4294967296", 4294967295u, false, 0},
        {"18446744073709551617", 4294967295u, false, 0},
    };
    for (const auto& c : cases)
    {
        // A mark that no row expects as its value. For "11" with a limit of 10 the function
        // returns false and the variable must still be 12345: a refused text leaves the caller's
        // default in place.
        uint32_t value = 12345;
        EXPECT_EQ(parsePlainDecimal(c.text, c.max, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
    }
}

#ifndef _WIN32
// An output that is the run's own log (here through a symbolic link) is refused before anything is written:
// the log the run just made, still empty, goes again. Any other output leaves the log alone.
TEST(OptionsTest, AnOutputNamingTheRunsOwnLogIsRefused)
{
    TempDir dir;
    const std::string log = dir.path() + "/serialtest-2026.12.15-10.00.00.txt";
    // The link is made before the log exists, which symlink allows. It stays valid by name, so it
    // leads to the log again each time the log is made anew.
    ASSERT_EQ(::symlink(log.c_str(), (dir.path() + "/result.json").c_str()), 0);
    // The link is given once as the JSON file and once as the chart, with an ordinary file as the
    // other output, so both paths have to be compared with the log.
    for (const bool json : {true, false})
    {
        // Makes an empty log, as a run that has just begun would have. It is needed in each round
        // because the check in the round before removed it.
        std::ofstream(log).flush();
        ProgramOptions options;
        (json ? options.jsonPath : options.svgPath) = dir.path() + "/result.json";
        std::string other = dir.path() + "/other.svg";
        (json ? options.svgPath : options.jsonPath) = other;
        EXPECT_FALSE(outputsSpareTheLog(options, wxString::FromUTF8(log.c_str()))) << json;
        // access fails when the file is gone. The log's own path is asked for and not the link,
        // since removing the link alone would not do.
        EXPECT_NE(::access(log.c_str(), F_OK), 0) << "the empty log is removed";
    }
    // Now neither output leads to the log: one is standard output, the other a file of its own in
    // the same folder.
    std::ofstream(log).flush();
    ProgramOptions options;
    options.jsonPath = "-";
    options.svgPath = dir.path() + "/chart.svg";
    EXPECT_TRUE(outputsSpareTheLog(options, wxString::FromUTF8(log.c_str())));
    // The log is still empty here too, so being empty is no reason to remove it; only a refusal
    // is.
    EXPECT_EQ(::access(log.c_str(), F_OK), 0);
}
#endif
