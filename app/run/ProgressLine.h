#pragma once

#include "app/run/RunEvents.h"

#include <cstdio>

// The classic progress line, one per answer: "PACKET: ... | SECL: ... | TPS: ... | EMPTY READ AFTER WRITE:
// ...", ended by a carriage return, so on a console each line overwrites the one before; a new line once
// the run is over. An output that stops taking the lines (its reader went away) is said once in the log,
// and the run goes on without them.
class ProgressLine : public RunListener
{
public:
    explicit ProgressLine(std::FILE* out);

    void answerEnded(const AnswerEndedEvent& e) override;
    void runEnded(const RunEndedEvent& e) override;

    // The output stopped taking the lines.
    bool lost() const { return lostLines; }

private:
    std::FILE* out;
    bool terminal;
    bool lostLines = false;
};
