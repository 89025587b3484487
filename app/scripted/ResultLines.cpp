/*
 * Gathers the closing text of a run in one string, the result first, then the causes, then the
 * verdict, and writes it in one go; shown() reports whether that worked.
 */
#include "app/scripted/ResultLines.h"

#include "app/ConsoleFilter.h"
#include "app/run/DiagnosisListener.h"
#include "app/scripted/RunConsole.h"
#include "app/scripted/VerdictListener.h"
#include "services/LogFileState.h"
#include "services/Logger.h"

#include <cerrno>
#include <cstring>

void ResultLines::runEnded(const RunEndedEvent& e)
{
    // A log the disk could not take whole is named as such: its end is on standard error.
    const int logFailure = logFileFailure();
    const std::string log = logFailure == 0 || logFile.empty()
                                ? logFile
                                : logFile + " (incomplete: " + std::strerror(logFailure) + ")";
    std::string text = RunConsole::resultText(e.record, e.link, log);
    if (diagnosis != nullptr)
        for (const std::string& line : diagnosisLines(diagnosis->causes()))
            text += line + "\n";
    if (verdict != nullptr && verdict->judged())
        text += RunConsole::fitLines(verdictLine(verdict->verdict(), verdict->figures()));
    // A failed write need not set errno, so clearing it first lets the message below fall back to
    // EIO instead of naming an older, unrelated error.
    errno = 0;
    // The flush is part of the test: fputs can succeed by filling the buffer while the pipe behind
    // it is already closed.
    ok = std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0;
    if (ok)
        return;
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write standard output: %s; the result lines are lost"),
                wxString::FromUTF8(std::strerror(errno != 0 ? errno : EIO)).wc_str());
}
