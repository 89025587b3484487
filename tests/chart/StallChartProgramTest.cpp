#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

struct Outcome
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the stallchart program in dir with the arguments given.
Outcome runStallChart(const std::string& dir, const std::vector<std::string>& args)
{
    Outcome outcome;
    const std::string outPath = dir + "/.stdout";
    const std::string errPath = dir + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        std::vector<std::string> copies = args;
        std::vector<char*> argv{const_cast<char*>(STALLCHART_PATH)};
        for (std::string& a : copies)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(STALLCHART_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    outcome.out = readFile(outPath);
    outcome.err = readFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return outcome;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string realLog = std::string(CHART_TEST_DATA) + "/serialtest-2026.12.15-10.47.45.txt";

class StallChartProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream(dir.path() + "/empty.txt");
        std::ofstream(dir.path() + "/garbage.txt", std::ios::binary) << std::string("\x7f"
                                                                                    "ELF\x02\x01\x01\0\0\0",
                                                                                    10);
        // The real log cut in the middle of a row of its table ("5;115" become "5;11").
        const std::string log = readFile(realLog);
        std::ofstream(dir.path() + "/cut.txt", std::ios::binary) << log.substr(0, log.find("5;115") + 4);
        std::ofstream(dir.path() + "/no-table.txt")
            << "10:38:26: Logger::initLog() Finished! - x.txt\n10:38:26: Cannot open serial port: "
               "/dev/ttyUSB9\n";
    }

    TempDir dir;
};

} // namespace

TEST_F(StallChartProgram, BadInputOrUsageEndsWithStatus2AndWritesNothing)
{
    // An image from an earlier run stays as it was.
    std::ofstream(dir.path() + "/kept.svg") << "earlier";
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"no arguments", {}, "stallchart: no log file given"},
        {"no log", {"-o", "kept.svg"}, "no log file given"},
        {"unknown option", {"--colour", realLog}, "unknown option --colour"},
        {"output without a name", {realLog, "-o"}, "-o needs a file name"},
        {"output given twice", {"-o", "a.svg", "--output=kept.svg", realLog}, "the output is given twice"},
        {"missing log",
         {"-o", "kept.svg", "missing.txt"},
         "stallchart: missing.txt: cannot read: No such file"},
        {"empty log", {"-o", "kept.svg", "empty.txt"}, "stallchart: empty.txt:1: the file is empty"},
        {"binary garbage",
         {"-o", "kept.svg", "garbage.txt"},
         "stallchart: garbage.txt:1: not a serialtest log"},
        {"table row cut short",
         {"-o", "kept.svg", "cut.txt"},
         "stallchart: cut.txt:10: the line is cut short: the file ends in the middle of it"},
        {"run that did not take place",
         {"-o", "kept.svg", realLog, "no-table.txt"},
         "stallchart: no-table.txt:2: no empty-read table: the run did not take place"},
        {"a directory", {"-o", "kept.svg", "."}, "stallchart: .: cannot read: not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runStallChart(dir.path(), c.args);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(readFile(dir.path() + "/kept.svg"), "earlier");
        EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"cut.txt", "empty.txt", "garbage.txt",
                                                                 "kept.svg", "no-table.txt"}));
    }
    // Every bad log is named, not only the first.
    const Outcome both = runStallChart(dir.path(), {"empty.txt", "garbage.txt"});
    EXPECT_NE(both.err.find("empty.txt:1:"), std::string::npos);
    EXPECT_NE(both.err.find("garbage.txt:1:"), std::string::npos);
}

TEST_F(StallChartProgram, GoodLogsGiveAnImage)
{
    Outcome outcome = runStallChart(dir.path(), {realLog});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "stallchart: wrote stallchart.svg (1 run)\n");
    const std::string image = readFile(dir.path() + "/stallchart.svg");
    EXPECT_EQ(image.rfind("<?xml", 0), 0u);
    EXPECT_NE(image.find("/dev/pts/0 \xc2\xb7 started 2026-12-15 10:47:45 \xc2\xb7 83.3 answers/s"),
              std::string::npos);

    // An existing image is replaced whole; nothing else is left beside it.
    fs::create_directory(dir.path() + "/out");
    std::ofstream(dir.path() + "/out/chart.svg") << "earlier";
    outcome = runStallChart(dir.path(), {"--output=out/chart.svg", realLog, "--", realLog});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "stallchart: wrote out/chart.svg (2 runs)\n");
    EXPECT_EQ(filesIn(dir.path() + "/out"), std::vector<std::string>{"chart.svg"});
    EXPECT_NE(readFile(dir.path() + "/out/chart.svg").find("</svg>\n"), std::string::npos);

    outcome = runStallChart(dir.path(), {"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out.rfind("Usage: stallchart [OPTION]... LOG...\n", 0), 0u);
}

// "-o -" is standard output, as everywhere else: the image alone goes there and no file named "-" is
// made. A standard output whose reader went away (a pipe into head) ends with status 1 and the reason,
// not by SIGPIPE; so does the closing line that cannot be written.
TEST_F(StallChartProgram, TheImageOnStandardOutput)
{
    Outcome outcome = runStallChart(dir.path(), {"-o", "-", realLog});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("<?xml", 0), 0u) << outcome.out.substr(0, 200);
    EXPECT_EQ(outcome.out.size() - outcome.out.rfind("</svg>\n"), 7u) << "the image and nothing after it";
    EXPECT_FALSE(fs::exists(dir.path() + "/-"));

    // The reader ends first (the program waits a moment before it starts), so every write meets a closed
    // pipe.
    for (const std::string output : {"-", "chart.svg"})
    {
        SCOPED_TRACE(output);
        const std::string command = "cd '" + dir.path() +
                                    "' && { sleep 0.3; env --default-signal=PIPE " STALLCHART_PATH " -o " +
                                    output + " '" + realLog + "' 2>err.txt; echo \\$? > status.txt; } | true";
        ASSERT_EQ(std::system(("/bin/bash -c \"" + command + "\"").c_str()), 0);
        EXPECT_EQ(readFile(dir.path() + "/status.txt"), "1\n");
        EXPECT_EQ(readFile(dir.path() + "/err.txt"),
                  "stallchart: cannot write standard output: Broken pipe\n");
    }
}

// A log that stops after whole lines (a run that was killed) is drawn as far as it goes, and its legend
// says that the log is cut short.
TEST_F(StallChartProgram, ALogThatStopsIsDrawnAsFarAsItGoes)
{
    const std::string log = readFile(realLog);
    std::ofstream(dir.path() + "/stopped.txt", std::ios::binary) << log.substr(0, log.find("5;115"));
    const Outcome outcome = runStallChart(dir.path(), {"-o", "-", "stopped.txt"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(
                  ">/dev/pts/0 \xc2\xb7 started 10:47:45 \xc2\xb7 log cut short \xc2\xb7 log stopped.txt<"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(outcome.out.find("position 5:"), std::string::npos) << "no bar past the last whole row";
    EXPECT_NE(outcome.out.find("position 4: 3 empty reads"), std::string::npos);

    // A run killed (SIGKILL) before its table: its interval lines are drawn as its timeline, with its
    // figures so far, and the bars' place says why there are none.
    std::ofstream(dir.path() + "/killed.txt", std::ios::binary)
        << "03:25:57: Open serial port: /dev/pts/3\n"
           "03:25:58: interval 1: t 1.000 s, sent 30, received 30, dropped 0, min 33.9 ms, median 34.063 ms, "
           "p99 37.6 ms, max 37.6 ms, empty reads 37, line errors not counted\n"
           "03:25:59: interval 2: t 2.000 s, sent 29, received 27, dropped 2, min 33.9 ms, median 34.063 ms, "
           "p99 35.8 ms, max 35.8 ms, empty reads 31, line errors not counted\n";
    const Outcome killed = runStallChart(dir.path(), {"-o", "-", "killed.txt"});
    EXPECT_EQ(killed.exitCode, 0) << killed.err;
    EXPECT_NE(killed.out.find("<g id=\"timeline\">"), std::string::npos) << killed.out;
    EXPECT_NE(killed.out.find("28.5 answers/s"), std::string::npos) << killed.out;
    EXPECT_NE(killed.out.find("dropped 2 of 59"), std::string::npos) << killed.out;
    EXPECT_NE(killed.out.find("no empty-read table: the log stops before the run wrote it (log cut short)"),
              std::string::npos)
        << killed.out;
}

// Runs are numbered by their start time, and runs of one second by their log's counter, the first log of
// that second (no counter) first: not in the order of the file names, where "-0" ... sort before ".txt".
TEST_F(StallChartProgram, RunsAreNumberedByTheirStart)
{
    const std::string log = readFile(realLog);
    const std::vector<std::string> names = {
        "serialtest-2026.12.15-10.53.01-1.txt",  "serialtest-2026.12.15-10.52.59.txt",
        "serialtest-2026.12.15-10.53.01-0.txt",  "serialtest-2026.12.15-10.53.01.txt",
        "serialtest-2026.12.15-10.53.01-10.txt", "serialtest-2026.12.15-10.53.01-2.txt"};
    for (const std::string& name : names)
        std::ofstream(dir.path() + "/" + name, std::ios::binary) << log;
    std::vector<std::string> args = {"-o", "-"};
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end()); // as a shell's pattern gives them
    args.insert(args.end(), sorted.begin(), sorted.end());
    const Outcome outcome = runStallChart(dir.path(), args);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    std::vector<std::string> order;
    for (std::size_t at = outcome.out.find(" \xc2\xb7 log "); at != std::string::npos;
         at = outcome.out.find(" \xc2\xb7 log ", at + 1))
    {
        const std::size_t start = at + std::string(" \xc2\xb7 log ").size();
        order.push_back(outcome.out.substr(start, outcome.out.find('<', start) - start));
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "serialtest-2026.12.15-10.52.59.txt", "serialtest-2026.12.15-10.53.01.txt",
                         "serialtest-2026.12.15-10.53.01-0.txt", "serialtest-2026.12.15-10.53.01-1.txt",
                         "serialtest-2026.12.15-10.53.01-2.txt", "serialtest-2026.12.15-10.53.01-10.txt"}));
}

// More runs than one chart keeps apart (eight colours, plain and striped) are a usage error with a clear
// message, before any log is read; sixteen are drawn.
TEST_F(StallChartProgram, MoreRunsThanTheChartKeepsApartAreRefused)
{
    std::vector<std::string> args = {"-o", "-"};
    for (int i = 0; i < 16; ++i)
        args.push_back(realLog);
    EXPECT_EQ(runStallChart(dir.path(), args).exitCode, 0);
    args.push_back(realLog);
    const Outcome outcome = runStallChart(dir.path(), args);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "stallchart: 17 logs given, but one chart keeps at most 16 runs apart (8 colours, "
                           "plain and striped): draw them in more charts\nTry stallchart --help.\n");
}

TEST_F(StallChartProgram, AnImageThatCannotBeWrittenEndsWithStatus1)
{
    const Outcome outcome = runStallChart(dir.path(), {"-o", "no/such/dir/chart.svg", realLog});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("stallchart: cannot write no/such/dir/chart.svg: No such file or directory"),
              std::string::npos)
        << outcome.err;
}

// The image never replaces one of its logs, however the output is spelt (another spelling, a symbolic
// link): a usage error before anything is written.
TEST_F(StallChartProgram, AnOutputThatIsOneOfTheLogsIsRefused)
{
    const std::string log = readFile(realLog);
    std::ofstream(dir.path() + "/a.txt", std::ios::binary) << log;
    std::ofstream(dir.path() + "/b.txt", std::ios::binary) << log;
    fs::create_symlink("b.txt", dir.path() + "/link.svg");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", "a.txt", "a.txt", "b.txt"},
                                                 {"-o", "./b.txt", "a.txt", "b.txt"},
                                                 {"--output=link.svg", "a.txt", dir.path() + "/b.txt"}})
    {
        SCOPED_TRACE(args[1]);
        const Outcome outcome = runStallChart(dir.path(), args);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.err.find("stallchart: the output "), std::string::npos) << outcome.err;
        EXPECT_EQ(readFile(dir.path() + "/a.txt"), log);
        EXPECT_EQ(readFile(dir.path() + "/b.txt"), log);
    }
}
