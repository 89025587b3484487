/*
 * Runs one short serial test per latency timer value and sets the results side by side in a table.
 * runLatencyTrials() first checks that the timer can be written, then has tryValues() set each
 * value and measure it through tryOne(). However that loop ends, the timer is restored while stop
 * signals are still caught; the table and the exit status come after. recoverLatencyTimer() serves
 * a run that never got as far as its restore, and both reach the saved value through
 * latencyRestoreFile().
 */
#include "app/scripted/LatencyTrials.h"

#include "app/ConsoleFilter.h"
#include "app/diagnosis/LatencyChoice.h"
#include "app/run/RunLog.h"
#include "app/run/SerialTestRun.h"
#include "app/scripted/RunConsole.h"
#include "app/scripted/ScriptedReports.h"
#include "comm/UnicodeHelper.h"
#include "platform/StopSignal.h"
#include "serial/LatencyTimer.h"
#include "services/Logger.h"

#include <wx/filename.h>

#include <cctype>
#include <cstdio>

namespace
{
void say(ConsoleFilter::Kind kind, const std::string& text)
{
    const ConsoleFilter::As as(kind);
    // The text goes in as an argument, not as the format, so a percent sign in a path or a reason
    // is printed as it is.
    Logger::log(wxT("%s"), wxString::FromUTF8(text).wc_str());
}

// One value's run, with the outputs of a scripted run that fit a short one: the live line, the log and its
// reports. False when the run did not take place or did not complete (stopped, the port failed).
bool tryOne(const ProgramOptions& options, int ms, LatencyTrial& trial)
{
    // The live line is drawn on standard error only when neither --quiet nor --verbose is given.
    RunConsole live(options.quiet || options.verbose ? nullptr : stderr, options.durationMs);
    RunLog log;
    ScriptedReports reports(options.verbose, false);
    RunSettings settings;
    // These are addresses of the locals above, which therefore have to live until runSerialTest()
    // returns.
    settings.listeners = {&live, &log, &reports};
    settings.timeAnswers = true;
    settings.baudRate = options.baudRate;
    settings.reader = options.reader;
    settings.resync = options.resync;
    settings.asTheProgram = true;
    settings.durationMs = options.durationMs;
    settings.intervalMs = options.intervalMs;
    settings.tellProgress = true;
    const RunRecord record = runSerialTest(options.params, settings);
    trial.timerMs = ms;
    trial.answersPerSec = record.result.packetPerSec;
    trial.p99Ms = static_cast<double>(record.answerTimes.summary().p99Us) / 1000.0;
    // A fraction, with 0 for a run that sent nothing: 199 answers to 200 requests give 0.995,
    // which trialTable() shows as 99.50 %.
    trial.share = record.requestsSent > 0
                      ? static_cast<double>(record.result.receivedPacketCount) / record.requestsSent
                      : 0.0;
    return record.end == RunEnd::Completed;
}

std::string trialTable(const std::vector<LatencyTrial>& trials, const std::string& path, int firstMs)
{
    std::string text = "latency timer " + path + " (its first value " + std::to_string(firstMs) + " ms):\n" +
                       "   timer   answers/s      p99 ms     share\n";
    for (const LatencyTrial& t : trials)
    {
        char row[128];
        std::snprintf(row, sizeof row, "  %3d ms  %10.1f  %10.3f  %6.2f %%\n", t.timerMs, t.answersPerSec,
                      t.p99Ms, t.share * 100.0);
        text += row;
    }
    std::string why;
    const int best = bestLatencyValue(trials, why);
    // A result of 0 or less means that there is no value to name, and the table then ends with its
    // rows.
    if (best > 0)
        text += "best: " + std::to_string(best) + " ms (" + why + ")\n";
    return text;
}

// The values in turn while the stop signals are caught; the trials that completed.
std::vector<LatencyTrial> tryValues(const ProgramOptions& options, LatencyTimer& timer, bool& failed)
{
    std::vector<LatencyTrial> trials;
    for (const int ms : options.tryLatencyMs)
    {
        // Looked at before the timer is touched, so a stop that came between two runs does not set
        // another value.
        if (StopSignal::flag() != 0)
            break;
        if (!timer.set(ms))
        {
            say(ConsoleFilter::Kind::Failure, "Cannot set the latency timer to " + std::to_string(ms) +
                                                  " ms: " + timer.reason());
            // The loop ends here, but the trials already completed are kept and still make it into
            // the table.
            failed = true;
            break;
        }
        say(ConsoleFilter::Kind::Diagnostic,
            "Latency timer " + timer.path() + " set to " + std::to_string(ms) + " ms for its run");
        LatencyTrial trial;
        if (!tryOne(options, ms, trial))
        {
            // A run cut short by a stop signal is no failure, since the signal has an exit status
            // of its own; any other incomplete run is one.
            failed = StopSignal::flag() == 0;
            break;
        }
        trials.push_back(trial);
    }
    return trials;
}
} // namespace

std::string latencyRestoreFile(const wxString& logFile)
{
    // Only the file's name is replaced, the folder stays: logs/a.txt gives
    // logs/serialtest-latency-restore.txt. The name is fixed so that a later start, whose log is
    // named differently, finds the file in the same folder.
    wxFileName name(logFile);
    name.SetFullName(wxT("serialtest-latency-restore.txt"));
    return UnicodeHelper::toBytes(name.GetFullPath());
}

void recoverLatencyTimer(const wxString& logFile)
{
    std::string message;
    const bool ok = LatencyTimer::recover(latencyRestoreFile(logFile), message);
    if (message.empty())
        return;
    // The return above makes sure there is a first character. The cast to unsigned char is needed
    // because toupper() is undefined for a negative char, such as a UTF-8 byte where char is
    // signed.
    message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
    say(ok ? ConsoleFilter::Kind::Diagnostic : ConsoleFilter::Kind::Failure,
        ok ? message : "Warning: " + message);
}

int runLatencyTrials(const ProgramOptions& options, const wxString& logFile, const std::string& sysRoot,
                     const std::string& devRoot)
{
    const ConsoleFilter console(options.verbose ? ConsoleFilter::Show::Everything
                                : options.quiet ? ConsoleFilter::Show::ErrorsOnly
                                                : ConsoleFilter::Show::Diagnostics);
    LatencyTimer timer(options.params.port, latencyRestoreFile(logFile), sysRoot, devRoot);
    if (!timer.available())
    {
        say(ConsoleFilter::Kind::Failure,
            "Cannot try latency timer values: " + timer.reason() + "; nothing was changed");
        return 1;
    }
    // Held across the runs, so that a stop signal between two of them ends the trials too.
    StopSignal::catchDuringRun();
    bool failed = false;
    const std::vector<LatencyTrial> trials = tryValues(options, timer, failed);
    // Comes before the release, so that a stop signal arriving now cannot end the program with the
    // timer still changed.
    const bool givenBack = timer.restore();
    StopSignal::release();
    if (givenBack)
        say(ConsoleFilter::Kind::Failure, "Latency timer " + timer.path() + " given back its first value, " +
                                              std::to_string(timer.originalMs()) + " ms");
    else
        say(ConsoleFilter::Kind::Failure, "Cannot give the latency timer back its first value: " + timer.reason());
    const std::string table = trialTable(trials, timer.path(), timer.originalMs());
    {
        const ConsoleFilter::FileOnly fileOnly;
        // Drops the table's last line break for the log. The table is never empty, as its heading
        // is written even without a trial, so size() - 1 cannot wrap around.
        Logger::log(wxT("%s"), wxString::FromUTF8(table.substr(0, table.size() - 1)).wc_str());
    }
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
    // The signal outranks a failure: signal 2 gives 130 even when the timer could not be restored.
    if (StopSignal::flag() != 0)
        return 128 + StopSignal::flag();
    return failed || !givenBack ? 1 : 0;
}
