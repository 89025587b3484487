#pragma once

#include "app/run/RunEvents.h"

class DiagnosisListener;
class VerdictListener;

#include <cstdio>
#include <string>

// A scripted run's result lines (RunConsole::resultText), the last the console shows of a run: written
// once the run is over and every other output has been written. A reader that went away (a closed pipe)
// does not get them: the log says so, and the other outputs still have the run. Why the link was slow,
// where the run found a cause, follows the result; the verdict, where the run has one, is the last line.
class ResultLines : public RunListener
{
public:
    // verdict: the run's judge, diagnosis: the cause of a slow link; each hears the run's end before this,
    // null for none.
    ResultLines(std::FILE* out, const std::string& logFile, const VerdictListener* verdict = nullptr,
                const DiagnosisListener* diagnosis = nullptr)
        : out(out), logFile(logFile), verdict(verdict), diagnosis(diagnosis)
    {
    }

    void runEnded(const RunEndedEvent& e) override;

    bool shown() const { return ok; }

private:
    std::FILE* out;
    std::string logFile;
    const VerdictListener* verdict;
    const DiagnosisListener* diagnosis;
    bool ok = true;
};
