#include "app/units/UnitsRun.h"

#include "app/scripted/JsonResult.h"
#include "app/scripted/Options.h"
#include "app/scripted/OptionsRun.h"
#include "app/units/UnitsCommand.h"
#include "app/units/UnitsLiveLine.h"
#include "app/units/UnitsReport.h"
#include "chart/RunLogReader.h"
#include "chart/StallChart.h"
#include "comm/UnicodeHelper.h"
#include "platform/ChildProgram.h"
#include "platform/FileOpen.h"
#include "platform/ProgramPath.h"
#include "platform/StopSignal.h"

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// A file another program writes as it goes, read in whole lines as it grows.
class GrowingFile
{
public:
    explicit GrowingFile(const wxString& path) : path(path) {}

    // The lines that became whole since the last call; at the end, a last line without its line feed too.
    std::vector<std::string> newLines(bool atEnd)
    {
        wxLogNull quiet;
        wxFFile file;
        if (wxFileExists(path) && file.Open(path, wxT("rb")) && file.Seek(offset))
        {
            char buffer[65536];
            for (size_t got; (got = file.Read(buffer, sizeof buffer)) > 0;)
            {
                partial.append(buffer, got);
                offset += static_cast<wxFileOffset>(got);
            }
        }
        std::vector<std::string> lines;
        for (std::string::size_type end; (end = partial.find('\n')) != std::string::npos;)
        {
            lines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        if (atEnd && !partial.empty())
            lines.push_back(std::move(partial)), partial.clear();
        return lines;
    }

private:
    wxString path;
    wxFileOffset offset = 0;
    std::string partial;
};

// One unit while it runs: its program, the stream and the errors it writes, its figures so far.
struct UnitRun
{
    UnitRun(const UnitsCommand::Unit& unit, const wxString& folder, std::size_t index)
        : unit(unit), streamPath(folder + wxString::Format(wxT("unit-%zu.jsonl"), index)),
          errorPath(folder + wxString::Format(wxT("unit-%zu.err"), index)), stream(streamPath),
          errors(errorPath)
    {
    }

    UnitsCommand::Unit unit;
    wxString streamPath;
    wxString errorPath;
    GrowingFile stream;
    GrowingFile errors;
    ChildProgram program;
    bool running = false;
    UnitOutcome outcome;
    UnitProgress progress;
};

// The folder of the units' streams while they run, removed with what is in it at the end.
class UnitFolder
{
public:
    UnitFolder()
    {
        const wxString base = wxFileName::GetTempDir() + wxFileName::GetPathSeparator() +
                              wxString::Format(wxT("serialtest-units-%lu"), wxGetProcessId());
        for (int n = 0; n < 1000 && path.empty(); ++n)
        {
            const wxString candidate = base + wxString::Format(wxT("-%i"), n);
            if (!wxDirExists(candidate) && wxMkdir(candidate, 0700))
                path = candidate + wxFileName::GetPathSeparator();
        }
    }
    ~UnitFolder()
    {
        if (path.empty())
            return;
        wxLogNull quiet;
        wxString name;
        for (int n = 0; n < 10000; ++n)
            for (const wxChar* kind : {wxT("jsonl"), wxT("err")})
            {
                name = path + wxString::Format(wxT("unit-%i."), n) + kind;
                if (wxFileExists(name))
                    wxRemoveFile(name);
            }
        wxRmdir(path);
    }
    UnitFolder(const UnitFolder&) = delete;
    UnitFolder& operator=(const UnitFolder&) = delete;

    const wxString& folder() const { return path; }

private:
    wxString path;
};

// The whole run's outputs as the shared options name them.
struct UnitsOutputs
{
    std::string jsonPath;
    bool jsonStream = false;
    std::string svgPath;
    std::FILE* stream = nullptr; // the open --json-stream, or null
    bool lost = false;           // an output could not be written whole
};

void writeStream(UnitsOutputs& outputs, const std::string& line)
{
    if (outputs.stream == nullptr || outputs.lost)
        return;
    outputs.lost = std::fwrite(line.data(), 1, line.size(), outputs.stream) != line.size() ||
                   std::fflush(outputs.stream) != 0;
}

// What the unit wrote since the last look: its stream objects (passed on with its port and label, its
// intervals counted for the live line, its result kept) and its errors (said with its name).
void readUnit(UnitRun& run, UnitsOutputs& outputs, UnitsLiveLine& live, bool atEnd)
{
    for (const std::string& line : run.stream.newLines(atEnd))
    {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object())
            continue;
        const std::string type = object.value("type", std::string());
        if (type == "interval")
        {
            run.progress.received += object.value("received", 0ll);
            run.progress.dropped += object.value("dropped", 0ll);
            run.progress.gone = object.contains("outage") && !object["outage"].is_null();
        }
        else if (type == "result")
            run.outcome.result = line;
        writeStream(outputs, taggedStreamLine(line, run.unit));
    }
    const std::vector<std::string> errors = run.errors.newLines(atEnd);
    if (errors.empty())
        return;
    live.clear();
    for (const std::string& line : errors)
        std::fprintf(stderr, "%s: %s\n", unitName(run.unit).c_str(), line.c_str());
}

bool startUnit(UnitRun& run, const UnitsCommand& command, const std::string& program, const char* argv0,
               bool verbose)
{
    std::vector<std::string> args = {argv0};
    for (const std::string& arg :
         unitArguments(command, run.unit, UnicodeHelper::toBytes(run.streamPath), verbose))
        args.push_back(arg);
    std::string error;
    run.running =
        run.program.start(program, args, std::string(), UnicodeHelper::toBytes(run.errorPath), error);
    if (!run.running)
    {
        run.outcome.exitStatus = 1;
        run.outcome.problem = "cannot start " + program + ": " + error;
        std::fprintf(stderr, "serialtest: %s: %s\n", unitName(run.unit).c_str(), run.outcome.problem.c_str());
    }
    return run.running;
}

// Watches the units until every one has ended: a stop signal is passed on to them once, the live line
// drawn a few times a second.
void watchUnits(std::vector<std::unique_ptr<UnitRun>>& runs, UnitsOutputs& outputs, UnitsLiveLine& live)
{
    bool passedOn = false;
    for (bool anyRunning = true; anyRunning;)
    {
        const int signal = StopSignal::flag();
        if (signal != 0 && !passedOn)
        {
            for (const auto& run : runs)
                run->program.askToStop(signal);
            passedOn = true;
        }
        anyRunning = false;
        std::vector<UnitProgress> now;
        for (const auto& run : runs)
        {
            readUnit(*run, outputs, live, false);
            if (run->running && run->program.ended())
            {
                run->running = false;
                run->outcome.exitStatus = run->program.exitStatus();
            }
            anyRunning = anyRunning || run->running;
            run->progress.ended = !run->running;
            now.push_back(run->progress);
        }
        live.draw(now);
        if (anyRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    live.clear();
    for (const auto& run : runs)
        readUnit(*run, outputs, live, true);
}

// The chart of the units whose runs took place, read back from their logs, as stallchart draws several
// logs.
bool writeChart(const std::string& path, const std::vector<UnitOutcome>& outcomes)
{
    std::vector<RunSeries> runs;
    for (const UnitOutcome& outcome : outcomes)
    {
        const nlohmann::json result = nlohmann::json::parse(outcome.result, nullptr, false);
        if (!result.is_object() || !result["logFile"].is_string())
            continue;
        const std::string end = result.value("end", std::string());
        if (end == "portNotOpened" || end == "lengthRefused")
            continue;
        RunSeries series;
        std::string error;
        if (readRunLog(result["logFile"].get<std::string>(), series, error))
            runs.push_back(series);
        else
            std::fprintf(stderr, "serialtest: the chart leaves out %s: %s\n", unitName(outcome.unit).c_str(),
                         error.c_str());
    }
    if (runs.empty())
        return true;
    std::string reason;
    if (writeResultFile(path, renderStallChart(runs), reason))
        return true;
    std::fprintf(stderr, "serialtest: cannot write the stall chart to %s: %s\n", path.c_str(),
                 reason.c_str());
    return false;
}

// The report at the end: the table (on standard error where an output takes standard output), the JSON
// result or the stream's last object, the chart. False when one could not be written.
bool writeReport(const std::vector<UnitOutcome>& outcomes, UnitsOutputs& outputs, int status,
                 const std::string& start, double seconds)
{
    const bool stdoutTaken = outputs.jsonPath == "-" || outputs.svgPath == "-" ||
                             namesStandardOutput(outputs.jsonPath) || namesStandardOutput(outputs.svgPath);
    std::FILE* console = stdoutTaken ? stderr : stdout;
    const std::string table = unitsTable(outcomes, seconds);
    bool ok = std::fputs(table.c_str(), console) >= 0 && std::fflush(console) == 0;
    if (outputs.stream != nullptr)
        writeStream(outputs, unitsJson(outcomes, versionText(), start, status, false));
    else if (!outputs.jsonPath.empty())
    {
        std::string reason;
        if (!writeResultFile(outputs.jsonPath, unitsJson(outcomes, versionText(), start, status, true),
                             reason))
        {
            std::fprintf(stderr, "serialtest: cannot write the JSON result to %s: %s\n",
                         outputs.jsonPath.c_str(), reason.c_str());
            ok = false;
        }
    }
    if (!outputs.svgPath.empty() && !writeChart(outputs.svgPath, outcomes))
        ok = false;
    return ok && !outputs.lost;
}

// The shared options checked as a run of one port checks them (with the first port), and the outputs of
// the whole run before any unit starts. -1 when the run may start; the exit status otherwise.
int checkShared(const UnitsCommand& command, const char* argv0, ProgramOptions& options)
{
    std::vector<std::string> args = {argv0};
    for (const std::vector<std::string>* list : {&command.shared, &command.own})
        args.insert(args.end(), list->begin(), list->end());
    for (const auto& [option, path] : command.perUnit)
        args.insert(args.end(), {option, pathForUnit(path, command.units.front().fileName)});
    args.insert(args.end(), {"--port", command.units.front().port});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const int status = answerWithoutRun(static_cast<int>(args.size()), argv.data(), options);
    if (status >= 0)
        return status;
    if (!options.logName.empty())
    {
        std::fprintf(stderr,
                     "serialtest: option --log-name names the log of one run: in a run of several "
                     "ports each unit's log is named by its label or its port\nTry serialtest --help.\n");
        return 2;
    }
    if (!options.tryLatencyMs.empty())
    {
        std::fprintf(stderr, "serialtest: option --try-latency tries the latency timer of one adapter: give "
                             "one port\nTry serialtest --help.\n");
        return 2;
    }
    if (!options.svgPath.empty() && command.units.size() > maxChartRuns)
    {
        std::fprintf(stderr,
                     "serialtest: %zu ports given, but one chart keeps at most %zu runs apart: leave out "
                     "--svg, or test them in more runs\nTry serialtest --help.\n",
                     command.units.size(), maxChartRuns);
        return 2;
    }
    return -1;
}

// The --json-stream opened before any unit starts. False (and said) when it cannot be.
bool openStream(UnitsOutputs& outputs)
{
    if (!outputs.jsonStream)
        return true;
    outputs.stream = outputs.jsonPath == "-" ? stdout : openStreamForWriting(outputs.jsonPath);
    if (outputs.stream != nullptr)
        return true;
    std::fprintf(stderr, "serialtest: cannot write %s\n", outputs.jsonPath.c_str());
    return false;
}

std::vector<std::unique_ptr<UnitRun>> startUnits(const UnitsCommand& command, const wxString& folder,
                                                 const std::string& program, const char* argv0, bool verbose)
{
    std::vector<std::unique_ptr<UnitRun>> runs;
    for (const UnitsCommand::Unit& unit : command.units)
    {
        runs.push_back(std::make_unique<UnitRun>(unit, folder, runs.size()));
        runs.back()->outcome.unit = unit;
        startUnit(*runs.back(), command, program, argv0, verbose);
    }
    return runs;
}
} // namespace

int runUnitsIfMany(int argc, char** argv)
{
    UnitsCommand command;
    std::string error;
    if (!readUnitsCommand(argc, argv, command, error))
        return -1;
    if (!error.empty())
    {
        std::fprintf(stderr, "serialtest: %s\nTry serialtest --help.\n", error.c_str());
        return 2;
    }
    const char* argv0 = argc > 0 ? argv[0] : "serialtest";
    ProgramOptions options;
    const int checked = checkShared(command, argv0, options);
    if (checked >= 0)
        return checked;
    const std::string program = programPath(argc > 0 ? argv[0] : nullptr);
    const UnitFolder folder;
    if (program.empty() || folder.folder().empty())
    {
        std::fprintf(stderr, "serialtest: cannot start the units: %s\n",
                     program.empty() ? "the program's own path is unknown"
                                     : "no temporary folder can be made");
        return 1;
    }
    UnitsOutputs outputs{options.jsonPath, options.jsonStream, options.svgPath};
    if (!openStream(outputs))
        return 1;
    const std::string start = isoLocalTimeNow();
    const Clock::time_point began = Clock::now();
    // A stop signal is passed on to the units, which write their results; a second one reaches them too
    // and ends this program at once.
    StopSignal::onSecondSignal([] { ChildProgram::askAllToStop(StopSignal::flag()); });
    StopSignal::catchDuringRun();
    std::vector<std::unique_ptr<UnitRun>> runs =
        startUnits(command, folder.folder(), program, argv0, options.verbose);
    UnitsLiveLine live(options.quiet || options.verbose ? nullptr : stderr, command, options.durationMs);
    watchUnits(runs, outputs, live);
    std::vector<UnitOutcome> outcomes;
    for (const auto& run : runs)
        outcomes.push_back(run->outcome);
    int status = unitsExitStatus(outcomes, StopSignal::flag());
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (!writeReport(outcomes, outputs, status, start, seconds) && status == 0)
        status = 1;
    if (outputs.stream != nullptr && outputs.stream != stdout)
        std::fclose(outputs.stream);
    StopSignal::release();
    StopSignal::onSecondSignal(nullptr);
    return status;
}
