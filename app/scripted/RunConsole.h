#pragma once

#include "app/run/RunEvents.h"
#include "app/run/RunTypes.h"
#include "app/run/WireLimit.h"

#include <cstdio>
#include <string>

// What a scripted run shows on the console besides the log's diagnostics: a live line rewritten in place
// while the run goes (only on a terminal), taken away when the run ends, and its result (resultText, which
// ResultLines writes last).
class RunConsole : public RunListener
{
public:
    // live: the stream of the live line (standard error), null for none; it is only drawn on a terminal.
    RunConsole(std::FILE* live, uint64_t durationMs);
    ~RunConsole() override;
    RunConsole(const RunConsole&) = delete;
    RunConsole& operator=(const RunConsole&) = delete;

    // The run so far, on the live line.
    void progress(const RunProgress& now) override;
    void runEnded(const RunEndedEvent&) override { clearLive(); }
    // Takes the live line away, so the next text starts on a clean line.
    void clearLive();

    // The live line's text for the run so far (without the control characters).
    static std::string liveText(const RunProgress& now, uint64_t durationMs);

    // The result: requests and time, how the run ended, answers received and dropped, rate and share of
    // the wire limit, the answer times, and the log file. Every line ends in "\n".
    static std::string resultText(const RunRecord& record, const LinkFigures& link,
                                  const std::string& logFile);

private:
    std::FILE* live;
    uint64_t durationMs;
    bool drawn = false;
};
