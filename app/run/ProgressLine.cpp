#include "app/run/ProgressLine.h"

#include "app/ConsoleFilter.h"
#include "platform/Console.h"
#include "services/Logger.h"

#include <cerrno>
#include <cstring>

namespace
{
// On a terminal the rest of the line is cleared first, or a shorter last field would leave digits of a
// longer one. False when the line could not be written (a closed pipe, a full disk).
bool writeLine(std::FILE* out, bool terminal, const AnswerEndedEvent& e)
{
    std::fprintf(out, "PACKET: %10d | SECL: %3u | TPS: %3u | EMPTY READ AFTER WRITE: %d%s\r",
                 static_cast<int>(e.request), static_cast<unsigned>(static_cast<unsigned char>(e.bytes[0])),
                 static_cast<unsigned>(static_cast<unsigned char>(e.bytes[8])),
                 static_cast<int>(e.outcome.emptyBeforeFirst), terminal ? "\x1b[K" : "");
    return std::fflush(out) == 0 && !std::ferror(out);
}
} // namespace

ProgressLine::ProgressLine(std::FILE* out) : out(out), terminal(out != nullptr && isTerminal(out)) {}

void ProgressLine::answerEnded(const AnswerEndedEvent& e)
{
    if (out == nullptr || lostLines)
        return;
    errno = 0;
    if (writeLine(out, terminal, e))
        return;
    lostLines = true;
    const int cause = errno != 0 ? errno : EIO;
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write standard output: %s; the run goes on without progress lines"),
                wxString::FromUTF8(std::strerror(cause)).wc_str());
}

void ProgressLine::runEnded(const RunEndedEvent& e)
{
    if (out == nullptr || lostLines || !tookPlace(e.record.end))
        return;
    std::fputc('\n', out);
    std::fflush(out);
}
