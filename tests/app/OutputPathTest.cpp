// The real serialtest binary and where its outputs go: a standard output that closes during the run,
// outputs that are streams rather than files, long names, and outputs that cannot be made at all.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
ProgramRun runThrough(const std::string& shell, std::vector<std::string> arguments)
{
    ProgramRunOptions options;
    options.launcher = {"/bin/bash", "-c", shell};
    options.arguments = std::move(arguments);
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 20000;
    return runProgram(options);
}

// The line's settings and exclusive mode as another program finds them.
struct LineState
{
    termios tio = {};
    int exclusive = -1;
};

LineState lineState(const std::string& device)
{
    LineState state;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return state;
    ::tcgetattr(fd, &state.tio);
    ::ioctl(fd, TIOCGEXCL, &state.exclusive);
    ::close(fd);
    return state;
}
} // namespace

// Standard output that a reader closes early (a pipe into head): the run goes on without what it would
// print there (the progress lines with -v, the result lines otherwise), gives the port back as it found it,
// writes its JSON result and ends with status 1 and a message, not by SIGPIPE.
TEST(OutputPathTest, AClosedStandardOutputEndsTheRunCleanly)
{
    const struct
    {
        const char* name;
        std::vector<std::string> extra;
        const char* logged;
    } cases[] = {
        {"progress lines", {"-v"}, "Cannot write standard output: Broken pipe; the run goes on without"},
        {"result lines", {}, "Cannot write standard output: Broken pipe; the result lines are lost"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Simulator sim({"--baud", "19200"});
        ASSERT_FALSE(sim.device().empty());
        const LineState before = lineState(sim.device());
        ASSERT_EQ(before.exclusive, 0);
        TempDir out;
        const std::string json = out.path() + "/result.json";
        std::vector<std::string> arguments = {"-p", sim.device(), "-n", "20", "-j", json};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        // "true" ends at once, so the output meets a pipe nobody reads; bash tells the program's status.
        // SIGPIPE at its default action, as from a terminal, whatever this process was started with.
        const ProgramRun run = runThrough("env --default-signal=PIPE \"$0\" \"$@\" | true; "
                                          "echo \"status ${PIPESTATUS[0]}\" >&2",
                                          arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_NE(run.err.find("status 1\n"), std::string::npos) << run.err;
        EXPECT_NE(run.log.find(c.logged), std::string::npos)
            << run.log.substr(run.log.size() > 3000 ? run.log.size() - 3000 : 0);
        const LineState after = lineState(sim.device());
        EXPECT_EQ(after.exclusive, 0) << "the line is still held exclusively";
        EXPECT_EQ(after.tio.c_lflag, before.tio.c_lflag);
        EXPECT_EQ(after.tio.c_cflag, before.tio.c_cflag);
        const std::string text = readFile(json);
        ASSERT_FALSE(text.empty()) << "no JSON result";
        const nlohmann::json doc = nlohmann::json::parse(text);
        EXPECT_EQ(doc["end"], "completed");
        EXPECT_EQ(doc["requestsSent"], 20);
        EXPECT_EQ(doc["result"]["receivedPacketCount"], 20);
    }
}

// An output that cannot be made is refused before the port opens, with the system's reason and status 2:
// no request goes out, no log file is made. Each of -j, -s, --csv and --metrics, into a folder that does
// not exist, onto a folder, and beside a file where no file can be made.
TEST(OutputPathTest, AnOutputThatCannotBeMadeIsRefusedBeforeThePortOpens)
{
    TempDir out;
    const std::string folder = out.path() + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const struct
    {
        const char* option;
        std::string path;
        const char* what;
        const char* reason;
    } cases[] = {
        {"-j", "/nonexistent-dir/result.json", "the JSON result", "No such file or directory"},
        {"-s", "/nonexistent-dir/chart.svg", "the stall chart", "No such file or directory"},
        {"-j", folder, "the JSON result", "Is a directory"},
        {"-s", folder + "/", "the stall chart", "Is a directory"},
        // /proc takes no new files, also from root.
        {"-j", "/proc/result.json", "the JSON result", "No such file or directory"},
        {"--csv", "/nonexistent-dir/run.csv", "the CSV", "No such file or directory"},
        {"--csv", folder, "the CSV", "Is a directory"},
        {"--metrics", "/proc/bench.prom", "the metrics", "No such file or directory"},
        {"--metrics", "/nonexistent-dir/bench.prom", "the metrics", "No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        Simulator sim({});
        ASSERT_FALSE(sim.device().empty());
        const ProgramRun run =
            runThrough("exec \"$0\" \"$@\"", {"-p", sim.device(), "-n", "5", c.option, c.path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, std::string("serialtest: cannot write ") + c.what + " to " + c.path + ": " +
                               c.reason + "\n");
        EXPECT_TRUE(run.logFiles.empty());
        EXPECT_EQ(requestsSeenBy(sim), 0);
    }
}

// An explicit log folder that cannot take the log, and two outputs that are one: each refused before the port
// opens, with status 2, no log made and nothing sent.
TEST(OutputPathTest, ALogFolderThatCannotBeAndOneOutputTwiceAreRefusedBeforeThePortOpens)
{
    TempDir out;
    const std::string file = out.path() + "/file";
    std::FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    const struct
    {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"--log-dir", file}, "serialtest: cannot make the log file in " + file + ": Not a directory\n"},
        {{"--log-dir=/proc/serialtest-logs"},
         "serialtest: cannot make the log file in /proc/serialtest-logs: No such file or directory\n"},
        {{"-j", "/dev/fd/1", "-s", "-"},
         "serialtest: options --json and --svg name the same output (-): one would replace the other\n"
         "Try serialtest --help.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options[0]);
        Simulator sim({});
        ASSERT_FALSE(sim.device().empty());
        std::vector<std::string> arguments = {"-p", sim.device(), "-n", "5"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runThrough("exec \"$0\" \"$@\"", arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(run.logFiles.empty());
        EXPECT_EQ(requestsSeenBy(sim), 0);
    }
}

// A FIFO as an output: with no reader it is refused before the port opens (it could never be written, and a
// stream would wait for a reader for ever); with its reader there, the result or the stream goes through it.
TEST(OutputPathTest, AFifoIsAnOutputOnlyWithItsReader)
{
    TempDir out;
    const std::string result = out.path() + "/result.fifo";
    const std::string stream = out.path() + "/run.jsonl";
    ASSERT_EQ(::mkfifo(result.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(stream.c_str(), 0600), 0);
    const struct
    {
        const char* option;
        std::string path;
        const char* what;
        const char* found; // in what the reader reads
    } cases[] = {
        {"-j", result, "the JSON result", "\"tool\": \"serialtest\""},
        {"-s", result, "the stall chart", "<svg"},
        {"-j", stream, "the JSON result", "{\"type\":\"result\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        Simulator sim({});
        ASSERT_FALSE(sim.device().empty());
        const ProgramRun alone =
            runThrough("exec \"$0\" \"$@\"", {"-p", sim.device(), "-n", "2", c.option, c.path});
        ASSERT_TRUE(alone.finished) << "waited for a reader";
        EXPECT_EQ(alone.exitCode, 2);
        EXPECT_EQ(alone.err, std::string("serialtest: cannot write ") + c.what + " to " + c.path +
                                 ": no process reads this FIFO: start its reader first\n");
        EXPECT_TRUE(alone.logFiles.empty());
        EXPECT_EQ(requestsSeenBy(sim), 0);

        Simulator answering({});
        ASSERT_FALSE(answering.device().empty());
        const int reader = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const ProgramRun read =
            runThrough("exec \"$0\" \"$@\"", {"-p", answering.device(), "-n", "2", c.option, c.path});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(reader);
        EXPECT_NE(text.find(c.found), std::string::npos) << text.substr(0, 300);
    }
}

// The port list's JSON goes through the same check before the list is made: an output that cannot be made
// is the same usage-time refusal (status 2) as for a run, not a list that fails at its end.
TEST(OutputPathTest, AListIntoAnOutputThatCannotBeMadeIsRefusedFirst)
{
    const ProgramRun run =
        runThrough("exec \"$0\" \"$@\"", {"--list", "--json", "/nonexistent-dir/ports.json"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err,
              "serialtest: cannot write the JSON result to /nonexistent-dir/ports.json: No such file or "
              "directory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.logFiles.empty());
}

// "-j /dev/stdout >> results.txt": the result is added to what the file held, not put in its place.
TEST(OutputPathTest, StandardOutputByNameIsAStream)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string results = out.path() + "/results.txt";
    const struct
    {
        const char* name;
        std::vector<std::string> options;
        const char* found;
    } cases[] = {
        {"result", {"-j", "/dev/stdout"}, "\"tool\": \"serialtest\""},
        {"stream", {"-j", "/dev/stdout", "--json-stream"}, "{\"type\":\"result\""},
        {"stream by number", {"-j", "/dev/fd/1", "--json-stream"}, "{\"type\":\"result\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::FILE* file = std::fopen(results.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("kept\n", file);
        std::fclose(file);
        std::vector<std::string> arguments = {"-p", sim.device(), "-n", "2"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runThrough("exec \"$0\" \"$@\" >> '" + results + "'", arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string text = readFile(results);
        EXPECT_EQ(text.rfind("kept\n", 0), 0u) << text.substr(0, 200);
        EXPECT_NE(text.find(c.found), std::string::npos) << text.substr(0, 200);
        // The result lines went to standard error, not into the JSON.
        EXPECT_EQ(text.find("serialtest: 2 requests"), std::string::npos) << text.substr(0, 400);
        EXPECT_NE(run.err.find("serialtest: 2 requests"), std::string::npos);
    }
}

// A command with bytes that do not print (a line end): the log gives its bytes in hex on a line of their
// own after the command, so that a reader of the log counts them all.
TEST(OutputPathTest, ACommandWithALineEndIsLoggedInHexToo)
{
    Simulator sim({"--command", "RT\r\n", "--length", "4"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run =
        runThrough("exec \"$0\" \"$@\"", {"-p", sim.device(), "-n", "2", "-l", "4", "-c", "RT\r\n"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::size_t command = run.log.find("\trealtimeCommand: RT\r\n");
    // In upper case, as the JSON result writes it.
    const std::size_t hex = run.log.find(": \trealtimeCommandHex: 52540D0A\n");
    EXPECT_NE(command, std::string::npos);
    EXPECT_NE(hex, std::string::npos);
    EXPECT_LT(command, hex);
}

// A port that does not pace bytes (the simulator's pseudo-terminal, unpaced) answers faster than the wire
// limit: the LINK section, the result lines on the console and the JSON result say the share does not apply;
// a paced line's share applies and no such line is added.
TEST(OutputPathTest, AShareAboveTheWireLimitIsSaidNotToApply)
{
    const std::string notPacedText =
        "the port does not pace bytes like a serial line, so the share of the wire limit does not apply\n";
    const std::string notPaced = ": \tnotPaced: " + notPacedText;
    for (const bool paced : {false, true})
    {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        Simulator sim(paced ? std::vector<std::string>{"--baud", "19200"} : std::vector<std::string>{});
        ASSERT_FALSE(sim.device().empty());
        const ProgramRun run = runThrough("exec \"$0\" \"$@\"", {"-p", sim.device(), "-n", "10", "-j", "-"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json doc = nlohmann::json::parse(run.out);
        EXPECT_EQ(doc["result"]["ofWireLimit"].get<double>() > 1.0, !paced);
        EXPECT_EQ(doc["result"]["wireLimitApplies"], paced);
        EXPECT_EQ(run.log.find(notPaced) == std::string::npos, paced);
        // The result lines (on standard error, as the JSON takes standard output) say it too, in 80 columns.
        EXPECT_EQ(run.err.find("the port does not pace bytes like a serial line,\n"
                               "  so the share of the wire limit does not apply\n") == std::string::npos,
                  paced)
            << run.err;
    }
}

// Each program's answer to --help and --version that meets a closed pipe ends with status 1 and the reason,
// not by SIGPIPE. The reader has gone before the program starts.
TEST(OutputPathTest, AnAnswerIntoAClosedPipeIsAFailureNotASignal)
{
    for (const std::string program : {"\"$0\"", ECUSIM_PATH, STALLCHART_PATH})
        for (const char* option : {"--help", "--version"})
        {
            SCOPED_TRACE(program + " " + option);
            const ProgramRun run = runThrough("{ sleep 0.3; env --default-signal=PIPE " + program + " " +
                                                  option + "; echo \"status $?\" >&2; } | true",
                                              {});
            const std::string name = program.substr(program.find_last_of('/') + 1) == "\"$0\""
                                         ? "serialtest"
                                         : program.substr(program.find_last_of('/') + 1);
            EXPECT_NE(run.err.find(name + ": cannot write standard output: Broken pipe\nstatus 1\n"),
                      std::string::npos)
                << run.err;
        }
}
