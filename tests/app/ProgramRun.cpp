/*
 * Runs the simulator and the program under test as child processes and turns what the program
 * leaves behind into values a test can compare. A Simulator forks its process and learns the
 * device path from the first line that process prints. runProgram puts the binary in a fresh
 * folder, sends the answers through a pipe and collects exit code, console output and log, which
 * readRunReport then parses. Output goes to files, so prompts can be awaited while the program
 * runs. Waits have deadlines on the steady clock, and both runProgram and Simulator::stop kill and
 * reap a child that outlives its bound.
 */
#include "tests/app/ProgramRun.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/LogText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
// Polls every 5 ms without blocking and reaps the child when it has ended. status means something
// only when the result is true; false covers both a passed deadline and a failed waitpid, such as
// for a child already reaped.
bool waitForChild(pid_t pid, int milliseconds, int& status)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// SIGKILL cannot be caught, so the blocking waitpid that follows comes to an end; without it the
// child would stay a zombie.
void killAndReap(pid_t pid)
{
    int status = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Waits until the file holds at least count copies of needle.
bool waitForText(const std::string& path, const std::string& needle, std::size_t count, int milliseconds)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        const std::string text = readFile(path);
        std::size_t found = 0;
        // The search resumes one character after each hit, so overlapping copies would count too.
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++found;
        if (found >= count)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// fd is non-blocking: a program that stops reading its input (hung, or done with it) cannot hold the
// test beyond the bound.
bool writeAll(int fd, const std::string& text, int milliseconds)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
        {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN means the pipe is full and EINTR that a signal came in between; both are tried
        // again. Another error, such as EPIPE from a reader that has gone, ends the write at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd out{fd, POLLOUT, 0};
        // The result of poll is not needed, as the next write shows whether there is room. The cap
        // of 50 ms brings the loop back to its deadline check.
        poll(&out, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
    return true;
}
} // namespace

// devicePath is set only once a whole first line has arrived, so a start that fails at any step
// leaves it unset, and the tests check the device for that before they go on.
Simulator::Simulator(const std::vector<std::string>& args)
{
    // Writing to a child that has gone then gives EPIPE instead of ending the test process. An
    // ignored signal stays ignored across fork and execv, so the child starts with it ignored as
    // well.
    std::signal(SIGPIPE, SIG_IGN);
    char templ[] = "/tmp/serialtest-ecusim-XXXXXX";
    const int errFd = mkstemp(templ);
    stderrPath = templ;
    int out[2];
    if (errFd < 0 || pipe(out) != 0)
        return;
    pid = fork();
    if (pid == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(errFd);
        std::vector<char*> argv;
        std::string program = ECUSIM_PATH;
        argv.push_back(&program[0]);
        // execv wants writable char pointers, so the arguments are copied; the copies must live
        // until the call, as argv only points into them.
        std::vector<std::string> copies(args);
        for (std::string& a : copies)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(ECUSIM_PATH, argv.data());
        // Reached only when execv failed. _exit leaves out the exit handlers and stdio buffers
        // inherited from the test process, which must not run or be flushed twice.
        _exit(127);
    }
    // With the parent's copy of the write end still open, read would never report end of file if
    // the simulator died before printing its line.
    close(out[1]);
    close(errFd);
    // The first line of its standard output names the device.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    std::string line;
    // The line may arrive in pieces, so the text is gathered until a line end, end of file or 5
    // seconds.
    while (pid > 0 && Clock::now() < deadline && line.find('\n') == std::string::npos)
    {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 50) > 0)
        {
            char c[256];
            const ssize_t n = read(out[0], c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    if (line.find('\n') != std::string::npos)
        devicePath = line.substr(0, line.find('\n'));
}

bool Simulator::waitForExit(int milliseconds)
{
    int status = 0;
    if (pid <= 0 || !waitForChild(pid, milliseconds, status))
        return false;
    // A reaped pid may be given to another process, so it is forgotten here and stop() sends it no
    // signal.
    pid = -1;
    return true;
}

// SIGTERM comes first so that the simulator can still write its closing counts to standard error,
// which the tests search in the returned text. Safe to call again: with pid at -1 only the file is
// read.
std::string Simulator::stop()
{
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        int status = 0;
        if (!waitForChild(pid, 5000, status))
            killAndReap(pid);
        pid = -1;
    }
    return readFile(stderrPath);
}

Simulator::~Simulator()
{
    // Must come before unlink, since stop() reads the file that unlink removes.
    stop();
    unlink(stderrPath.c_str());
}

ProgramRun runProgram(const ProgramRunOptions& options)
{
    std::signal(SIGPIPE, SIG_IGN);
    ProgramRun run;
    TempDir programDir;
    TempDir outputDir;
    run.programDir = programDir.path();
    const std::string programPath = programDir.path() + "/serialtest";
    std::error_code error;
    // A bare name in argv[0] holds no folder, so the copy gives the executable a real path inside
    // programDir; a symbolic link would resolve to the built binary's own folder.
    if (options.bareName)
        fs::copy_file(SERIALTEST_PATH, programPath, error);
    else
        fs::create_symlink(SERIALTEST_PATH, programPath, error);
    if (error)
        return run;
    for (const std::string& name : options.existingFiles)
        std::ofstream(programDir.path() + "/" + name) << "taken\n";
    const std::string workDir = options.workingDirectory.empty() ? outputDir.path() : options.workingDirectory;
    const std::string outPath = outputDir.path() + "/stdout.txt";
    const std::string errPath = outputDir.path() + "/stderr.txt";

    int in[2];
    if (pipe(in) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || chdir(workDir.c_str()) != 0)
            _exit(127);
        dup2(in[0], STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        close(in[0]);
        // The program must not hold a write end of its own input, or it would never see end of
        // file there.
        close(in[1]);
        close(outFd);
        close(errFd);
        // With a launcher, its first word is what gets executed and the program's name follows the
        // launcher's words as one more argument.
        std::vector<std::string> args(options.launcher);
        args.push_back(options.bareName ? "serialtest" : programPath);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(options.launcher.empty() ? programPath.c_str() : options.launcher[0].c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    if (pid < 0)
    {
        close(in[1]);
        return run;
    }
    // Says only that the fork worked; a failed exec shows later as exit code 127.
    run.started = true;
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);

    // Each step gets the whole timeout for itself, so a stuck run can take several times
    // timeoutMs.
    const int stepMs = options.timeoutMs;
    std::string lines;
    for (std::size_t k = 0; k < options.answerLines.size(); ++k)
    {
        // Each prompt ends in "]: ", so answer k waits for k + 1 of them: the third answer (k = 2)
        // goes out once three prompts are in the file.
        if (options.interactive && !waitForText(outPath, "]: ", k + 1, stepMs))
            break;
        if (!writeAll(in[1], options.answerLines[k] + "\n", stepMs))
            break;
    }
    if (!options.closeInputAfterAnswers)
    {
        if (waitForText(errPath, "Test finished! Press ENTER to exit!", 1, stepMs))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            int status = 0;
            // waitpid gives 0 while the child still runs, so a program that is there 200 ms after
            // its last message is taken to be waiting for ENTER.
            run.waitedForEnter = waitpid(pid, &status, WNOHANG) == 0;
            // The call above has already reaped a program that ended, so its exit code has to be
            // taken here; a later wait would find no child.
            if (!run.waitedForEnter && WIFEXITED(status))
            {
                run.finished = true;
                run.exitCode = WEXITSTATUS(status);
            }
        }
        writeAll(in[1], "\n", stepMs);
    }
    // End of file is what ends the program's final wait when no ENTER was sent.
    close(in[1]);

    int status = 0;
    if (!run.finished)
    {
        if (waitForChild(pid, options.timeoutMs, status))
        {
            run.finished = true;
            // A program ended by a signal has no exit code and gets -1.
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        else
            killAndReap(pid);
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    for (const fs::directory_entry& entry : fs::directory_iterator(programDir.path(), error))
    {
        const std::string name = entry.path().filename().string();
        // The executable is named "serialtest" without a dash, so it does not match; files placed
        // there beforehand are left out below.
        if (name.rfind("serialtest-", 0) == 0)
        {
            bool existed = false;
            for (const std::string& taken : options.existingFiles)
                existed = existed || taken == name;
            if (!existed)
                run.logFiles.push_back(name);
        }
    }
    // With no log file or several, log stays empty, and logFiles shows which it was.
    if (run.logFiles.size() == 1)
        run.log = readFile(programDir.path() + "/" + run.logFiles[0]);
    return run;
}

// The prompts follow each other without line ends because answers from a pipe are not echoed. The
// text is compared byte for byte, including the missing space in "RT bytes[64]".
const std::string allPrompts = "Com port [COM3]: Sample count [1000]: RT command [D]: RT bytes[64]: "
                               "Time after sending RT command (mS)[0]: Timeout for each packet (mS)[64]: ";

namespace
{
// The number that ends the first message starting with prefix: decimal digits only, after a '-' where
// signed; empty when there is no such message or anything else follows the prefix.
std::optional<long long> numberIn(const std::vector<std::string>& messages, const std::string& prefix,
                                  bool isSigned)
{
    for (const std::string& m : messages)
        if (m.rfind(prefix, 0) == 0)
        {
            const std::string number = m.substr(prefix.size());
            // The sign is taken off for the digit check only: "-12" is checked as "12" but
            // converted whole.
            const std::string digits = isSigned && number.rfind('-', 0) == 0 ? number.substr(1) : number;
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            return std::stoll(number);
        }
    return std::nullopt;
}

// -1 stands for a missing or malformed counter; a counter read from the log has digits only and
// cannot be negative.
long long counterIn(const std::vector<std::string>& messages, const std::string& prefix)
{
    return numberIn(messages, prefix, false).value_or(-1);
}
} // namespace

RunReport readRunReport(const ProgramRun& run)
{
    RunReport report;
    report.messages = logMessages(run.log);
    // Without the logger's own start line, messages[0] is the first message of the run itself,
    // which lets tests compare the list from its beginning.
    if (!report.messages.empty() && report.messages[0].rfind(logStartPrefix, 0) == 0)
        report.messages.erase(report.messages.begin());
    report.dropped = counterIn(report.messages, "\tdropped RT packet count: ");
    report.received = counterIn(report.messages, "\treceived RT packet count: ");
    report.emptyReads = counterIn(report.messages, "\tsum of empty read: ");
    report.readBytes = counterIn(report.messages, "\tsum of read bytes: ");
    report.cleared = numberIn(report.messages, "runSerialTest clear serial buff read: ", true);

    const std::string tableTitle = "Empty read result:";
    const auto title = std::find(report.messages.begin(), report.messages.end(), tableTitle);
    if (title != report.messages.end() && title + 1 != report.messages.end())
    {
        // The whole table is one message of several lines right after its title; a second title
        // makes the report ill-formed.
        report.tableWellFormed = std::count(title + 1, report.messages.end(), tableTitle) == 0;
        for (const std::string& row : splitOn(*(title + 1), '\n'))
        {
            unsigned long position = 0;
            unsigned long count = 0;
            // Read back as written: no sign, no padding, nothing after the count.
            if (std::sscanf(row.c_str(), "%lu;%lu", &position, &count) != 2 ||
                row != std::to_string(position) + ";" + std::to_string(count) ||
                position != report.emptyReadTable.size())
                report.tableWellFormed = false;
            report.emptyReadTable.push_back(count);
        }
    }

    if (run.out.rfind(allPrompts, 0) != 0)
        return report;
    report.progressWellFormed = true;
    // The program separates progress lines with carriage returns, so the closing "\r\n" leaves a
    // last piece of just "\n", which ends the loop.
    for (const std::string& line : splitOn(run.out.substr(allPrompts.size()), '\r'))
    {
        if (line == "\n")
            break;
        int packet = -1;
        unsigned first = 0;
        unsigned eighth = 0;
        int empty = -1;
        char tail = 0;
        // Exactly four conversions means nothing follows the last number, as a fifth would have
        // filled tail. The packet number must equal the lines read so far: 0, then 1, then 2.
        if (std::sscanf(line.c_str(), "PACKET: %10d | SECL: %3u | TPS: %3u | EMPTY READ AFTER WRITE: %d%c",
                        &packet, &first, &eighth, &empty, &tail) != 4 ||
            packet != static_cast<int>(report.firstBytes.size()))
        {
            report.progressWellFormed = false;
            break;
        }
        report.firstBytes.push_back(first);
        report.eighthBytes.push_back(eighth);
        report.emptyAfterWrite.push_back(empty);
    }
    return report;
}
