#pragma once

#include "app/run/RunEvents.h"

// A scripted run's reports in the log file (the console gets the result lines instead), once the run took
// place; with -v every received answer's time as it comes.
class ScriptedReports : public RunListener
{
public:
    // verbose: -v; outages: the run rides out a port that goes away (--reopen), and reports its outages.
    ScriptedReports(bool verbose, bool outages) : verbose(verbose), outages(outages) {}

    // What the log says in the program's own names, on the console in words.
    void portCleared(int bytes) override;
    void answerEnded(const AnswerEndedEvent& e) override;
    void runEnded(const RunEndedEvent& e) override;

private:
    bool verbose;
    bool outages;
};
