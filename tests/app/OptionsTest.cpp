// The command line of a scripted run: each option, the defaults, and every kind of usage error.
#include "app/scripted/Options.h"
#include "app/scripted/OptionsRun.h"
#include "tests/app/ExpectParams.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{
struct Parsed
{
    bool ok = false;
    ProgramOptions options;
    std::string error;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "serialtest");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Parsed p;
    p.ok = parseOptions(static_cast<int>(args.size()), argv.data(), p.options, p.error);
    return p;
}

} // namespace

TEST(OptionsTest, EachOptionSetsItsValueAndTheRestTakeTheirDefaults)
{
    const Parsed none = parse({"-j", "out.json"});
    ASSERT_TRUE(none.ok) << none.error;
    expectParams(none.options.params, "COM3", 1000, "D", 64, 0, 64);
    EXPECT_EQ(none.options.jsonPath, "out.json");

    const Parsed shortNames =
        parse({"-p", "/dev/ttyUSB0", "-n", "5", "-c", "RT%s", "-l", "0", "-w", "10", "-b", "0"});
    ASSERT_TRUE(shortNames.ok) << shortNames.error;
    expectParams(shortNames.options.params, "/dev/ttyUSB0", 5, "RT%s", 0, 10, 0);
    EXPECT_EQ(shortNames.options.jsonPath, "");
    EXPECT_EQ(shortNames.options.action, ProgramOptions::Action::Run);

    const Parsed longNames =
        parse({"--port=/tmp/d\xC3\xB6r \xE9", "--count", "4294967295", "--command=\x01\xFF", "--length=65536",
               "--wait=007", "--budget=4294967295", "--json=-"});
    ASSERT_TRUE(longNames.ok) << longNames.error;
    expectParams(longNames.options.params, "/tmp/d\xC3\xB6r \xE9", 4294967295u, "\x01\xFF", 65536, 7,
                 4294967295u);
    EXPECT_EQ(longNames.options.jsonPath, "-");
}

TEST(OptionsTest, LineSpeedAndReaderDefaultTo19200AndThePromptReader)
{
    const Parsed none = parse({"-n", "1"});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.options.baudRate, 19200);
    EXPECT_EQ(none.options.reader, RunReader::Prompt);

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

TEST(OptionsTest, RunsKeepInStepUnlessTold)
{
    EXPECT_TRUE(parse({"-n", "1"}).options.resync);
    const Parsed off = parse({"-n", "1", "--no-resync"});
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_FALSE(off.options.resync);
    const Parsed list = parse({"--list", "--no-resync"});
    EXPECT_FALSE(list.ok);
    EXPECT_NE(list.error.find("--no-resync given"), std::string::npos) << list.error;
    EXPECT_FALSE(parse({"--no-resync=yes"}).ok);
}

TEST(OptionsTest, HelpAndVersionAreAnswersNotRuns)
{
    EXPECT_EQ(parse({"-h"}).options.action, ProgramOptions::Action::Help);
    EXPECT_EQ(parse({"--help", "-n", "3"}).options.action, ProgramOptions::Action::Help);
    EXPECT_EQ(parse({"-V"}).options.action, ProgramOptions::Action::Version);
    EXPECT_EQ(parse({"--version"}).options.action, ProgramOptions::Action::Version);
    const std::string usage = usageText();
    for (const char* option :
         {"--port", "--count", "--command", "--length", "--wait", "--budget", "--json", "--help", "--version",
          "default COM3", "0 to 4294967295", "0 to 65536", "default 64", "-r, --baud",
          "4800, 9600, 19200, 38400, 57600, 115200 (default 19200)", "--reader", "default prompt"})
        EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
    EXPECT_FALSE(versionText().empty());
    EXPECT_TRUE(parse({"--list", "--json", "-"}).ok);
    EXPECT_TRUE(parse({"-j", "-", "-s", "chart.svg"}).ok);
}

// Each option shows what its value is, in the synopsis and in its own line, and the descriptions stay in
// one column; the budget says its rule as the run applies it.
TEST(OptionsTest, UsageNamesWhatEachValueIs)
{
    const std::string usage = usageText();
    EXPECT_EQ(usage.find("<str>"), std::string::npos) << usage;
    for (const char* shown :
         {"[-p <PORT>]", "[-n <N>]", "[-w <MS>]", "[-j <FILE>]", "--port=<PORT>", "--count=<N>",
          "--command=<TEXT>", "--length=<N>", "--wait=<MS>", "--budget=<N>", "--json=<FILE>", "--svg=<FILE>",
          "dropped at its N-th empty read; 0 drops every answer at its first read"})
        EXPECT_NE(usage.find(shown), std::string::npos) << shown << "\n" << usage;
    std::string::size_type column = std::string::npos;
    for (std::string::size_type at = usage.find("\n  -"); at != std::string::npos;
         at = usage.find("\n  -", at + 1))
    {
        const std::string::size_type tab = usage.find('\t', at) - at;
        if (column == std::string::npos)
            column = tab;
        EXPECT_EQ(tab, column) << usage.substr(at, 40);
    }
}

TEST(OptionsTest, UsageErrorsNameTheOptionAndWhatItAccepts)
{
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
        {{"-p"}, "'p'"},
        {{"--count"}, "'count'"},
        {{"--bogus"}, "bogus"},
        {{"-x"}, "'x'"},
        {{"stray"}, "stray"},
        {{"--list", "-n", "3"}, "--list takes no option of a run (-n given)"},
        {{"-L", "--svg=x.svg"}, "--list takes no option of a run (-s given)"},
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
        {{"-r"}, "'r'"},
        {{"--reader", "fast"}, "--reader takes prompt or sleep, not \"fast\""},
        {{"--reader=Prompt"}, "--reader"},
        {{"--reader="}, "--reader"},
    };
    for (const auto& c : cases)
    {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.args[0];
        EXPECT_NE(p.error.find(c.named), std::string::npos) << c.args[0] << ": " << p.error;
    }
}

// A run bounded by time: seconds or a unit, the interval of its record, and what goes with them.
TEST(OptionsTest, DurationIntervalAndTheirCompanions)
{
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
        EXPECT_FALSE(p.ok) << c.args[0] << " " << c.args[1 % c.args.size()];
        EXPECT_NE(p.error.find(c.named), std::string::npos) << p.error;
    }
}

TEST(OptionsTest, PlainDecimalsOnly)
{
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
    ASSERT_EQ(::symlink(log.c_str(), (dir.path() + "/result.json").c_str()), 0);
    for (const bool json : {true, false})
    {
        std::ofstream(log).flush();
        ProgramOptions options;
        (json ? options.jsonPath : options.svgPath) = dir.path() + "/result.json";
        std::string other = dir.path() + "/other.svg";
        (json ? options.svgPath : options.jsonPath) = other;
        EXPECT_FALSE(outputsSpareTheLog(options, wxString::FromUTF8(log.c_str()))) << json;
        EXPECT_NE(::access(log.c_str(), F_OK), 0) << "the empty log is removed";
    }
    std::ofstream(log).flush();
    ProgramOptions options;
    options.jsonPath = "-";
    options.svgPath = dir.path() + "/chart.svg";
    EXPECT_TRUE(outputsSpareTheLog(options, wxString::FromUTF8(log.c_str())));
    EXPECT_EQ(::access(log.c_str(), F_OK), 0);
}
#endif
