#pragma once

#include "app/judge/Limits.h"
#include "app/run/RunTypes.h"
#include "app/run/TestParams.h"

#include <cstdint>
#include <string>
#include <vector>

// What the command line asks for. Without arguments the program is the classic dialogue; with any
// option it runs without prompts, every value not given taking its default.
struct ProgramOptions
{
    enum class Action
    {
        Run,
        Help,
        Version,
        List, // the serial ports present
    };
    Action action = Action::Run;
    // The six values, each its default unless given.
    TestParams params;
    // Where the run's result (or the port list) goes as JSON: empty for nowhere, "-" for standard output.
    std::string jsonPath;
    // Where the run's stall chart goes as SVG: empty for nowhere.
    std::string svgPath;
    // Where the run's intervals go as CSV, one row each as it ends: empty for nowhere, "-" for standard
    // output.
    std::string csvPath;
    // The run's metrics file for Prometheus, rewritten as the run goes: empty for none.
    std::string metricsPath;
    // The unit's name (--label), the metrics' label; empty for none.
    std::string label;
    // The limits the run is judged by (--limit, repeatable); none: only a run that sent requests and
    // received no answer fails.
    Limits limits;
    // The folder of the run's log file: empty for where it goes by default (app/LogFile.h).
    std::string logDir;
    // --log-name: a part of the log file's name (app/LogFile.h); empty for none.
    std::string logName;
    // The line speed, one of serial/BaudRates.h.
    int baudRate = defaultBaudRate;
    // Scripted runs read with the prompt reader unless told otherwise.
    RunReader reader = RunReader::Prompt;
    // --duration in ms, 0 when not given: the run ends after that time, or after -n requests when both are
    // given. Without either the default count holds.
    uint64_t durationMs = 0;
    // --rate: requests on a fixed schedule of this many slots a second; 0 when not given (each request at
    // once after the answer before it).
    double rateHz = 0;
    // --interval in ms: the length of one interval of the run's record.
    uint64_t intervalMs = defaultIntervalMs;
    // --json-stream, or a --json file whose name ends in ".jsonl": one JSON object per interval as it
    // ends, then one with the result.
    bool jsonStream = false;
    // -q: the result and errors only; -v: a progress line per request and every answer's time as well.
    bool quiet = false;
    bool verbose = false;
    // Scripted runs keep the requests in step with the answers unless --no-resync.
    bool resync = true;
    // Ride out a port that goes away (--reopen) instead of ending the run.
    bool reopen = false;
    // --try-latency: the adapter's latency timer values (ms, 1 to 255) to try, a short run each, in the
    // order given; empty for none.
    std::vector<int> tryLatencyMs;
    // What the options want said on standard error before the run, each a line without the program's name
    // (a budget that looks like a line rate); no usage error.
    std::vector<std::string> notes;
};

// Parses the arguments after the program's path: options, and one argument without an option, the port.
// Values are strict: a number must be a plain decimal within its range, port and command must not be
// empty. False on a usage error (an unknown option, a missing or bad value, an option given twice, two
// outputs that are one), with error naming the option and what it accepts.
bool parseOptions(int argc, char** argv, ProgramOptions& options, std::string& error);

// Whether the run's log file can be made in the folder --log-dir names, checked before the port opens:
// the folder is made as needed (with its parents), a file is tried in it (and removed at once); never a
// device. True without --log-dir. False with error ("cannot make the log file in DIR: REASON"); the
// program then ends with status 2.
bool logFolderCanBeMade(const ProgramOptions& options, std::string& error);

// The usage text: every option with its default and its range, where the log goes for a program in
// programDir, the exit statuses.
std::string usageText(const std::string& programDir);

// The same for this program, where it is.
std::string usageText();

// The version of the program, from the build.
std::string versionText();

// A time as --duration and --interval take it: whole seconds, or digits with the unit s, m, h or ms
// ("90", "90s", "30m", "2h", "500ms"), from 1 ms up to max ms. False otherwise.
bool parseTime(const std::string& text, uint64_t max, uint64_t& ms);

// A plain decimal: digits only (no sign, no blanks, no other base), at most max. False otherwise.
bool parsePlainDecimal(const std::string& text, uint32_t max, uint32_t& value);
