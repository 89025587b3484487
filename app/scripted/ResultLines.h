#pragma once

#include "app/run/RunEvents.h"

class VerdictListener;

#include <cstdio>
#include <string>

// A scripted run's result lines (RunConsole::resultText), the last the console shows of a run: written
// once the run is over and every other output has been written. A reader that went away (a closed pipe)
// does not get them: the log says so, and the other outputs still have the run. The verdict, where the
// run has one, is the last line.
class ResultLines : public RunListener
{
public:
    // verdict: the run's judge, which hears the run's end before this; null for none.
    ResultLines(std::FILE* out, const std::string& logFile, const VerdictListener* verdict = nullptr)
        : out(out), logFile(logFile), verdict(verdict)
    {
    }

    void runEnded(const RunEndedEvent& e) override;

    bool shown() const { return ok; }

private:
    std::FILE* out;
    std::string logFile;
    const VerdictListener* verdict;
    bool ok = true;
};
