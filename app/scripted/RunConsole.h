#pragma once

#include "app/run/RunEvents.h"
#include "app/run/RunTypes.h"
#include "app/run/WireLimit.h"

#include <cstdio>
#include <string>

// What a scripted run shows on the console besides the log's diagnostics: a live line rewritten in place
// while the run goes (only on a terminal, never wider than it, so it never wraps into a row of its own),
// taken away when the run ends and before anything else is written to the terminal, and its result
// (resultText, which ResultLines writes last).
class RunConsole : public RunListener
{
public:
    // live: the stream of the live line (standard error), null for none; it is only drawn on a terminal.
    // sharedOutput: an output written as the run goes (a JSON stream, the CSV) to the same terminal, which
    // the live line gives way to as each interval ends.
    RunConsole(std::FILE* live, uint64_t durationMs, std::FILE* sharedOutput = nullptr);
    ~RunConsole() override;
    RunConsole(const RunConsole&) = delete;
    RunConsole& operator=(const RunConsole&) = delete;

    // The run so far, on the live line.
    void progress(const RunProgress& now) override;
    void intervalEnded(const IntervalRecord&) override;
    void runEnded(const RunEndedEvent&) override { clearLive(); }
    // Takes the live line away, so the next text starts on a clean line.
    void clearLive();

    // The live line's text for the run so far (without the control characters); with columns (not 0) at
    // most columns - 1 characters, the parts that say least left out first.
    static std::string liveText(const RunProgress& now, uint64_t durationMs, int columns = 0);

    // The result: requests and time, how the run ended, answers received and dropped, rate and share of
    // the wire limit, the answer times, and the log file. Every line ends in "\n"; a line that would pass
    // 79 characters goes on, indented, on the next (fitLines).
    static std::string resultText(const RunRecord& record, const LinkFigures& link,
                                  const std::string& logFile);

    // text with each line longer than columns - 1 broken after its last ", " or "; " that keeps it within
    // them (or its last space), the rest indented by two spaces.
    static std::string fitLines(const std::string& text, std::size_t columns = 80);

private:
    std::FILE* live;
    uint64_t durationMs;
    bool sharesTerminal;
    // The characters of the live line now shown (0: none); a shorter one that replaces it blanks the rest
    // with spaces, which every terminal shows, where not every console takes an escape sequence.
    std::size_t shown = 0;
};
