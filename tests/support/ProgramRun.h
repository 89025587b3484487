#pragma once

#include "tests/support/LogText.h"
#include "tools/support/Subprocess.h"

#include <optional>
#include <string>
#include <vector>

// What serialtest shows and logs, as the end-to-end checks read it.
// The six prompts of the dialogue, in order, as standard output shows them; each ends in promptEnd.
extern const std::string allPrompts;
extern const std::string promptEnd;
extern const std::string finishedMessage;  // "Test finished! Press ENTER to exit!"
extern const std::string onlyErrorsPrefix; // "Serial port reports only errors: run ended after "
extern const std::string openedPrefix;     // "Open serial port: " and the port
extern const std::string cannotOpenPrefix; // "Cannot open serial port: " and the port
extern const std::string clearedPrefix;    // "runSerialTest clear serial buff read: " and the count
extern const std::string tableTitle;       // "Empty read result:"
// The dialogue's line after the result report when requests went out while bytes were waiting.
std::string outOfStepLine(long long requests);

// The six answers of the dialogue, in its order: port, sample count, RT command, RT bytes, time after
// sending, timeout (the budget of empty reads).
using Dialogue = std::vector<std::string>;
// In a table case's dialogue, stands for the simulator's device.
extern const std::string portPlaceholder;
Dialogue withPort(Dialogue dialogue, const std::string& device);

// The simulated control unit as a child process; stopped (SIGTERM, then SIGKILL) when destroyed.
class Simulator
{
public:
    explicit Simulator(const std::vector<std::string>& args);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Empty when the simulator did not name its device within a few seconds.
    const std::string& device() const { return devicePath; }
    // Stops it and gives what it wrote on standard error (its closing statistics included).
    std::string stop();
    // Whether it ended by itself within the given time (after a hang-up, for example).
    bool waitForExit(int milliseconds);

private:
    Subprocess process;
    std::string devicePath;
    std::string stderrPath;
};

// How to run the real serialtest binary.
struct ProgramRunOptions
{
    // Command-line arguments after the program's path: none is the classic dialogue.
    std::vector<std::string> arguments;
    // Written to standard input at once; or, when interactive, one line after each prompt appeared.
    std::vector<std::string> answerLines;
    bool interactive = false;
    // Close standard input after the answers (otherwise a final ENTER is written once the program
    // logged "Test finished!" and was seen still waiting for it).
    bool closeInputAfterAnswers = false;
    // Neither close standard input nor press the final ENTER: the program must end by itself (after a
    // stop signal, say), or the run is not finished within the bound.
    bool keepInputOpen = false;
    // The program is started by a bare name (argv[0] without a directory): it is copied into its
    // directory instead of linked, so that its own executable is there.
    bool bareName = false;
    // Working directory of the program; empty: a fresh one apart from the program's directory.
    std::string workingDirectory;
    // Where the program's fresh directory is made; empty: the system's temporary directory.
    std::string programParent;
    // The program lives in a folder of this name inside its fresh directory (a name in UTF-8, say);
    // empty: right in it.
    std::string folderName;
    // The program starts with its standard output or error closed.
    bool closeStdout = false;
    bool closeStderr = false;
    // Files made in the program's directory before it starts.
    std::vector<std::string> existingFiles;
    // Started through this command (valgrind and its options, for example), which is given the
    // program's path; empty: the program is started directly.
    std::vector<std::string> launcher;
    // Stop signals sent to the program: each once standard output holds progress lines of that many
    // requests (its count of "PACKET: ") and then delayMs more have passed; the program starts with these
    // signals at their default action, as from a terminal.
    struct Signal
    {
        int number;
        std::size_t afterRequests;
        int delayMs;
    };
    std::vector<Signal> signals;
    // Another build of the program (the Windows one, run through Wine as launcher), copied into the
    // program's directory under programName; empty: the serialtest of this build.
    std::string program;
    std::string programName = "serialtest";
    // Bound of each wait: for a prompt, for the final message, for a write to standard input, for the end.
    int timeoutMs = 30000;
    // The run's JSON result or stream (-j, --json), where it ended by itself and wrote one to standard
    // output or a regular file, is checked against its schema (SchemaCheck.h), a failure of the test when
    // it does not hold. Off only for a run whose output is meant to be cut short.
    bool checkJson = true;
};

struct ProgramRun
{
    bool started = false;
    bool scripted = false;       // driven by options: no prompts
    bool finished = false;       // ended by itself within the time bound
    bool waitedForEnter = false; // was still running a moment after its final message
    int exitCode = -1;
    int termSignal = 0; // the signal that ended it, when one did
    double seconds = 0; // the whole run, from making its directory to reading its files
    std::string out;
    std::string err;
    std::string programDir;            // the folder the program was started from
    std::vector<std::string> logFiles; // names of the serialtest-*.txt files in programDir
    std::string log;                   // content of the one new log file (empty when not exactly one)
};

// Runs serialtest from its own fresh directory (a symlink, or a copy), so its log file lands there and
// parallel tests never share one. The directory is removed afterwards; the results are kept. Every JSON
// output it made is checked against its schema (ProgramRunOptions::checkJson).
ProgramRun runProgram(const ProgramRunOptions& options);

// What a run left in its log file and on standard output, read back for checks.
struct RunReport
{
    std::vector<std::string> messages; // log messages after the start-up line
    // The counters of the result report; -1 when the report does not hold them.
    long long dropped = -1;
    long long received = -1;
    long long emptyReads = -1;
    long long readBytes = -1;
    // The count that the discard at the start logged (-1 when the discard failed); empty when not logged.
    std::optional<long long> cleared;
    // The requests that the dialogue's out-of-step line counts (outOfStepLine); 0 when there is no such line.
    long long outOfStep = 0;
    // The rows "p;count" of the empty-read table, in order; wellFormed when the table is there once and
    // every row is exactly "p;count" in decimal with p counting from 0.
    std::vector<unsigned long> emptyReadTable;
    bool tableWellFormed = false;
    // Per progress line on standard output (after the six prompts): bytes 0 and 8 and the empty reads
    // before the first byte. progressWellFormed: the prompts came first (in the dialogue) and every line
    // parsed.
    std::vector<unsigned> firstBytes;
    std::vector<unsigned> eighthBytes;
    std::vector<int> emptyAfterWrite;
    bool progressWellFormed = false;
};

RunReport readRunReport(const ProgramRun& run);
