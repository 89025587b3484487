#pragma once

#include "app/run/RunEvents.h"

#include <cstdio>
#include <string>

// A scripted run's result lines (RunConsole::resultText), the last the console shows of a run: written
// once the run is over and every other output has been written. A reader that went away (a closed pipe)
// does not get them: the log says so, and the other outputs still have the run.
class ResultLines : public RunListener
{
public:
    ResultLines(std::FILE* out, const std::string& logFile) : out(out), logFile(logFile) {}

    void runEnded(const RunEndedEvent& e) override;

    bool shown() const { return ok; }

private:
    std::FILE* out;
    std::string logFile;
    bool ok = true;
};
