#include "tests/support/ProgramRun.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/SchemaCheck.h"
#include "tools/support/PosixIo.h"
#include "tools/support/SimulatorStart.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = SteadyClock;

// The prompts stand without line breaks between them because the answers come through a pipe and
// are not echoed. readProgress compares this text as a prefix and skips exactly its length, so it
// must match the program's output to the character.
const std::string allPrompts = "Com port [COM3]: Sample count [1000]: RT command [D]: RT bytes[64]: "
                               "Time after sending RT command (mS)[0]: Timeout for each packet (mS)[64]: ";
// Occurs once in each prompt and so six times in allPrompts; writeAnswers counts its copies to
// know how far the dialogue has come.
const std::string promptEnd = "]: ";
const std::string finishedMessage = "Test finished! Press ENTER to exit!";
const std::string onlyErrorsPrefix = "Serial port reports only errors: run ended after ";
const std::string openedPrefix = "Open serial port: ";
const std::string cannotOpenPrefix = "Cannot open serial port: ";
const std::string clearedPrefix = "runSerialTest clear serial buff read: ";
const std::string tableTitle = "Empty read result:";
const std::string portPlaceholder = "$PORT";
const std::string outOfStepPrefix = "Out of step: ";

std::string outOfStepLine(long long requests)
{
    // readRunReport takes the number straight after the prefix, so the count must stay the first
    // thing behind it.
    return outOfStepPrefix + std::to_string(requests) +
           " requests were sent while bytes of an earlier answer were waiting, so the answers read after "
           "them "
           "may be shifted (this dialogue does not realign them, a run by options does)";
}

Dialogue withPort(Dialogue dialogue, const std::string& device)
{
    // Only an answer that equals the placeholder as a whole is replaced. The dialogue came by
    // value, so the table case it was taken from keeps its placeholder.
    for (std::string& answer : dialogue)
        if (answer == portPlaceholder)
            answer = device;
    return dialogue;
}

namespace
{
Clock::time_point after(int milliseconds)
{
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits until the file holds at least count copies of needle.
bool waitForText(const std::string& path, const std::string& needle, std::size_t count, int milliseconds)
{
    // Fixed once, so the bound covers the whole wait and not each look at the file.
    const Clock::time_point deadline = after(milliseconds);
    for (;;)
    {
        // The file is read afresh on each pass because the child is still adding to it; a needle
        // caught half written is found on a later pass.
        const std::string text = readFile(path);
        std::size_t found = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++found;
        if (found >= count)
            return true;
        // Tested after the count, so the file is looked at once even with a bound of 0.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
} // namespace

Simulator::Simulator(const std::vector<std::string>& args)
{
    std::signal(SIGPIPE, SIG_IGN);
    char templ[] = "/tmp/serialtest-ecusim-XXXXXX";
    const UniqueFd err(mkostemp(templ, O_CLOEXEC));
    if (err.get() < 0)
        return;
    stderrPath = templ;
    Subprocess::Setup setup;
    setup.err = err.get();
    SimulatorStarted started;
    // The device stays empty when it does not start: the test says so.
    if (startSimulator(process, ECUSIM_PATH, args, setup, started))
        devicePath = started.device;
}

bool Simulator::waitForExit(int milliseconds)
{
    return process.waitUntil(after(milliseconds));
}

std::string Simulator::stop()
{
    // The closing statistics are written as the simulator ends, so the file is read after the
    // stop. It stays in place until the destructor, so a later call can read it again.
    process.stop(std::chrono::seconds(5));
    return stderrPath.empty() ? std::string() : readFile(stderrPath);
}

Simulator::~Simulator()
{
    // Comes before the unlink, because stop() still reads the file.
    stop();
    if (!stderrPath.empty())
        unlink(stderrPath.c_str());
}

namespace
{
// The program's own directory: serialtest linked there (copied, for a bare name), and the files that
// must be there before it starts.
bool prepareProgramDir(const ProgramRunOptions& options, const std::string& dir,
                       const std::string& programPath)
{
    std::error_code error;
    // A given build wins over bareName, and both are copied; only the plain case is linked. These
    // overloads report a failure through error instead of throwing.
    if (!options.program.empty())
        fs::copy_file(options.program, programPath, error);
    else if (options.bareName)
        fs::copy_file(SERIALTEST_PATH, programPath, error);
    else
        fs::create_symlink(SERIALTEST_PATH, programPath, error);
    if (error)
        return false;
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the program starts.
    for (const std::string& name : options.existingFiles)
        std::ofstream(dir + "/" + name) << "taken\n";
    return true;
}

// Where the program's standard streams go, and where it runs.
struct ProgramFiles
{
    // runProgram fills these four by position. All are strings, so a changed order would still
    // compile and send output to the wrong path.
    std::string programPath;
    std::string outPath;
    std::string errPath;
    std::string workDir;
};

// Starts the program with its standard input on a pipe whose non-blocking write end input gets: a
// program that stops reading its input (hung, or done with it) cannot hold the test beyond a bound.
bool startProgram(const ProgramRunOptions& options, const ProgramFiles& files, Subprocess& program,
                  UniqueFd& input)
{
    int in[2];
    // Close-on-exec keeps the write end out of the child. If the child held a copy, closing ours
    // would never give it an end of input.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    // Closes when this function returns, so the test keeps no reader: once the child is gone, a
    // write fails instead of filling the pipe.
    const UniqueFd readEnd(in[0]);
    input.reset(in[1]);
    // Adds the flag to those already set. The two ends have separate flags, so the child's reads
    // still block as usual.
    fcntl(input.get(), F_SETFL, fcntl(input.get(), F_GETFL) | O_NONBLOCK);
    // Files instead of pipes: the child cannot block on output that nobody drains, and waitForText
    // can read the text from the start each time.
    const UniqueFd out(open(files.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const UniqueFd err(open(files.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0 || err.get() < 0)
        return false;
    Subprocess::Setup setup;
    setup.in = readEnd.get();
    setup.out = out.get();
    setup.err = err.get();
    setup.workingDirectory = files.workDir;
    setup.defaultStopSignals = !options.signals.empty();
    setup.closeOut = options.closeStdout;
    setup.closeErr = options.closeStderr;
    // The launcher's words come first, then the program, then its arguments: launcher {a, b} with
    // argument x gives a, b, program path, x, and a is what starts. With bareName only the name in
    // argv is bare; without a launcher the file started is still given by its full path.
    std::vector<std::string> argv(options.launcher);
    argv.push_back(options.bareName ? options.programName : files.programPath);
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::string error;
    return program.start(options.launcher.empty() ? files.programPath : options.launcher[0], argv, setup,
                         error);
}

// The answers: all at once, or each once its prompt has appeared.
void writeAnswers(const ProgramRunOptions& options, int input, const std::string& outPath)
{
    for (std::size_t k = 0; k < options.answerLines.size(); ++k)
    {
        // Answer k needs k + 1 prompts on show: the first waits for one copy of promptEnd, the
        // sixth for six. A prompt that does not come ends the answers, and the rest of the run
        // goes on without them.
        if (options.interactive && !waitForText(outPath, promptEnd, k + 1, options.timeoutMs))
            break;
        if (!writeAll(input, options.answerLines[k] + "\n", after(options.timeoutMs)))
            break;
    }
}

// Each signal once the progress lines show its number of requests.
void sendSignals(const ProgramRunOptions& options, Subprocess& program, const std::string& outPath)
{
    // afterRequests counts from the start of the run, not from the signal before: with 2 and 5,
    // the second waits for five progress lines in all. A wait that times out skips that signal
    // only.
    for (const ProgramRunOptions::Signal& signal : options.signals)
        if (waitForText(outPath, "PACKET: ", signal.afterRequests, options.timeoutMs) && program.running())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(signal.delayMs));
            ::kill(program.id(), signal.number);
        }
}

// Once the final message is logged: whether the program still waits for its ENTER a moment later (or
// has ended), then the ENTER.
void pressFinalEnter(const ProgramRunOptions& options, Subprocess& program, int input,
                     const std::string& errPath, ProgramRun& run)
{
    if (waitForText(errPath, finishedMessage, 1, options.timeoutMs))
    {
        // Gives a program that does not wait for ENTER time to end, so that the check below can
        // tell the two apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A deadline of now makes this a look, not a wait.
        const bool ended = program.waitUntil(Clock::now());
        run.waitedForEnter = !ended;
        // Only a normal exit is recorded here. An end by a signal is left to runProgram, whose own
        // wait fills termSignal.
        if (ended && WIFEXITED(program.waitStatus()))
        {
            run.finished = true;
            run.exitCode = program.exitCode();
        }
    }
    // Written even when the message never came or the program has ended; the result is not used,
    // as the wait in runProgram decides how the run ended.
    writeAll(input, "\n", after(options.timeoutMs));
}

// The names of the log files the run made in its directory.
std::vector<std::string> newLogFiles(const ProgramRunOptions& options, const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("serialtest-", 0) == 0 &&
            std::find(options.existingFiles.begin(), options.existingFiles.end(), name) ==
                options.existingFiles.end())
            names.push_back(name);
    }
    return names;
}
// The value of an option among the arguments (-j X, -jX, --json X, --json=X); false when not given.
bool optionValue(const std::vector<std::string>& args, const std::string& shortName,
                 const std::string& longName, std::string& value)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if ((a == "-" + shortName || a == "--" + longName) && i + 1 < args.size())
            value = args[i + 1];
        else if (a.rfind("--" + longName + "=", 0) == 0)
            value = a.substr(longName.size() + 3);
        else if (a.size() > 2 && a.rfind("-" + shortName, 0) == 0 && a[1] != '-')
            value = a.substr(2);
        else
            continue;
        return true;
    }
    return false;
}

bool given(const std::vector<std::string>& args, const std::string& name)
{
    return std::find(args.begin(), args.end(), name) != args.end();
}

// How many times the arguments give -p (--port): more than once is a run of several ports.
int portsGiven(const std::vector<std::string>& args)
{
    int count = 0;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if ((a == "-p" || a == "--port") && i + 1 < args.size())
            ++count, ++i;
        else if (a.rfind("--port=", 0) == 0 || (a.size() > 2 && a.rfind("-p", 0) == 0 && a[1] != '-'))
            ++count;
    }
    return count;
}

// The run's JSON output against its schema: the result (of several ports, where -p is given more than
// once), or the stream's lines; not the port list, not
// an output into a device or a FIFO (what went there is gone), not a run that did not end by itself.
void checkJsonOutput(const ProgramRunOptions& options, const ProgramRun& run, const std::string& workingDir)
{
    const std::vector<std::string>& args = options.arguments;
    std::string path;
    if (!options.checkJson || !options.program.empty() || !run.finished || run.termSignal != 0 ||
        run.exitCode == 2 || run.exitCode >= 128 || given(args, "--list") || given(args, "-L") ||
        !optionValue(args, "j", "json", path))
        return;
    const bool stream =
        given(args, "--json-stream") || (path.size() > 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0);
    std::string text;
    if (path == "-" || path == "/dev/stdout" || path == "/dev/fd/1")
        text = run.out;
    else
    {
        const std::string file = path[0] == '/' ? path : workingDir + "/" + path;
        struct stat st = {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        text = readFile(file);
    }
    if (text.empty())
        return;
    const SchemaKind kind = stream                 ? SchemaKind::Stream
                            : portsGiven(args) > 1 ? SchemaKind::Units
                                                   : SchemaKind::Result;
    const SchemaCheck check = checkAgainstSchema(kind, text);
    EXPECT_TRUE(check.ran && check.valid)
        << "the JSON " << (stream ? "stream " : "result ") << path << " does not hold to its schema:\n"
        << check.messages << "\n"
        << text.substr(0, 4000);
}
} // namespace

ProgramRun runProgram(const ProgramRunOptions& options)
{
    const Clock::time_point start = Clock::now();
    std::signal(SIGPIPE, SIG_IGN);
    ProgramRun run;
    TempDir programRoot(options.programParent.empty() ? "/tmp" : options.programParent);
    TempDir outputDir;
    const std::string programDir =
        options.folderName.empty() ? programRoot.path() : programRoot.path() + "/" + options.folderName;
    std::error_code made;
    fs::create_directories(programDir, made);
    run.programDir = programDir;
    const ProgramFiles files = {programDir + "/" + options.programName, outputDir.path() + "/stdout.txt",
                                outputDir.path() + "/stderr.txt",
                                options.workingDirectory.empty() ? outputDir.path()
                                                                 : options.workingDirectory};
    if (!prepareProgramDir(options, programDir, files.programPath))
        return run;
    Subprocess program;
    UniqueFd input;
    if (!startProgram(options, files, program, input))
        return run;
    run.started = true;
    run.scripted = !options.arguments.empty();

    writeAnswers(options, input.get(), files.outPath);
    sendSignals(options, program, files.outPath);
    if (!options.closeInputAfterAnswers && !options.keepInputOpen)
        pressFinalEnter(options, program, input.get(), files.errPath, run);
    if (!options.keepInputOpen)
        input.reset();
    if (!run.finished)
    {
        if (program.waitUntil(after(options.timeoutMs)))
        {
            run.finished = true;
            run.exitCode = program.exitCode();
            if (WIFSIGNALED(program.waitStatus()))
                run.termSignal = WTERMSIG(program.waitStatus());
        }
        else
            program.kill();
    }
    run.out = readFile(files.outPath);
    run.err = readFile(files.errPath);
    run.logFiles = newLogFiles(options, programDir);
    if (run.logFiles.size() == 1)
        run.log = readFile(programDir + "/" + run.logFiles[0]);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    checkJsonOutput(options, run, files.workDir);
    return run;
}

namespace
{
// The number that ends the first message starting with prefix: decimal digits only, after a '-' where
// signed; empty when there is no such message or anything else follows the prefix.
std::optional<long long> numberIn(const std::vector<std::string>& messages, const std::string& prefix,
                                  bool isSigned)
{
    // The first message with the prefix decides, even if a later one would parse. "-1" gives -1
    // where signed; unsigned, its '-' is not a digit and the result is empty.
    for (const std::string& m : messages)
        if (m.rfind(prefix, 0) == 0)
        {
            const std::string number = m.substr(prefix.size());
            const std::string digits = isSigned && number.rfind('-', 0) == 0 ? number.substr(1) : number;
            // Needed because stoll alone would accept "12 bytes" as 12.
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            return std::stoll(number);
        }
    return std::nullopt;
}

long long counterIn(const std::vector<std::string>& messages, const std::string& prefix)
{
    // A parsed counter has no sign, so -1 cannot be mistaken for a logged value.
    return numberIn(messages, prefix, false).value_or(-1);
}

// The empty-read table: the message after its title, one row "p;count" per line.
void readTable(RunReport& report)
{
    const auto title = std::find(report.messages.begin(), report.messages.end(), tableTitle);
    if (title == report.messages.end() || title + 1 == report.messages.end())
        return;
    // Starts as true when no second title follows; the rows below can only turn it false.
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
        // A bad row is added too, so the expected position moves on with the rows: the third must
        // begin with 2, whatever the second held.
        report.emptyReadTable.push_back(count);
    }
}

// The progress lines after the prompts (a run driven by options has none), each ended by a carriage
// return; the line feed after the last (and a scripted run's result after it).
void readProgress(const std::string& out, bool scripted, RunReport& report)
{
    const std::size_t prompts = scripted ? 0 : allPrompts.size();
    if (!scripted && out.rfind(allPrompts, 0) != 0)
        return;
    report.progressWellFormed = true;
    for (const std::string& line : splitOn(out.substr(prompts), '\r'))
    {
        if (line == "\n" || (scripted && line.rfind("\nserialtest: ", 0) == 0))
            break;
        int packet = -1;
        unsigned first = 0;
        unsigned eighth = 0;
        int empty = -1;
        char tail = 0;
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
}
} // namespace

RunReport readRunReport(const ProgramRun& run)
{
    RunReport report;
    report.messages = logMessages(run.log);
    // Removes the start-up line only where it comes first, so messages begins with what the run
    // itself reported.
    if (!report.messages.empty() && report.messages[0].rfind(logStartPrefix, 0) == 0)
        report.messages.erase(report.messages.begin());
    report.dropped = counterIn(report.messages, "\tdropped RT packet count: ");
    report.received = counterIn(report.messages, "\treceived RT packet count: ");
    report.emptyReads = counterIn(report.messages, "\tsum of empty read: ");
    report.readBytes = counterIn(report.messages, "\tsum of read bytes: ");
    // Read as signed because a failed discard logs -1, which must stay distinct from no message at
    // all.
    report.cleared = numberIn(report.messages, clearedPrefix, true);
    for (const std::string& m : report.messages)
        if (m.rfind(outOfStepPrefix, 0) == 0)
            report.outOfStep = std::stoll(m.substr(outOfStepPrefix.size()));
    readTable(report);
    readProgress(run.out, run.scripted, report);
    return report;
}
