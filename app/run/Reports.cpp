/*
 * Writes the settings and the outcome of a run to the log, one function per section or line. The
 * functions take finished records and keep no state between calls, so the caller decides which
 * sections appear and in what order. Figures come from the record or from helpers, and the work
 * here is choosing the wording and turning microseconds or milliseconds into the unit shown.
 * Sections with a heading appear even when their counts are zero, whereas the single lines on late
 * answers, lost step and moved counters stay away when there is nothing to tell.
 */
#include "app/run/Reports.h"

#include "chart/RunLogText.h"
#include "chart/LinkSection.h"
#include "chart/AnswerTimeLog.h"
#include "comm/UnicodeHelper.h"
#include "services/Logger.h"
#include "util/HexText.h"

#include <wx/string.h>

#include <algorithm>
#include <string>

// The counters and parameters are unsigned 32-bit: "%u" keeps values from 2^31 up from showing negative,
// and writes the same digits as "%d" below that.
void logTestParams(const TestParams& params)
{
    // Port name and command are the operator's bytes, shown byte for byte and never read as a format.
    const wxString port = UnicodeHelper::fromByteString(params.port.c_str());
    const wxString command = UnicodeHelper::fromByteString(params.realtimeCommand.c_str());
    // The empty wide literal in front gives the joined text wxT's character type even where the
    // macro is a plain literal. This works by literal concatenation, so a label has to stay a
    // macro and cannot become a variable.
    Logger::log(wxT("") RUN_LOG_PARAMS_HEADING);
    Logger::log(wxT("\t") RUN_LOG_PORT wxT(": %s"), port.wc_str());
    Logger::log(wxT("\tsampleCount: %u"), static_cast<unsigned>(params.sampleCount));
    Logger::log(wxT("\tinterWriteDelay: %u"), static_cast<unsigned>(params.interWriteDelay));
    Logger::log(wxT("\treadByteTimeout: %u"), static_cast<unsigned>(params.readByteTimeout));
    Logger::log(wxT("\t") RUN_LOG_REALTIME_LENGTH wxT(": %u"), static_cast<unsigned>(params.realtimeLength));
    Logger::log(wxT("\t") RUN_LOG_REALTIME_COMMAND wxT(": %s"), command.wc_str());
}

void logCommandBytes(const TestParams& params)
{
    const std::string& command = params.realtimeCommand;
    // The cast matters where char is signed: a byte such as 0xE9 would be negative, fall below
    // 0x20 and count as a control character. As it stands, bytes from 0x80 up do not ask for the
    // hex line, while a carriage return (0x0D) does.
    const auto unprintable = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::none_of(command.begin(), command.end(), unprintable))
        return;
    // In upper case, as the JSON result writes it (older logs have it in lower case; the reader takes both).
    const std::string hex = hexText(command, HexCase::Upper);
    Logger::log(wxT("\t") RUN_LOG_REALTIME_COMMAND_HEX wxT(": %s"),
                wxString::FromAscii(hex.c_str()).wc_str());
}

void logDuration(uint64_t durationMs)
{
    // Zero stands for a run without a time limit. %g drops trailing zeros, so 1500 gives "1.5 s"
    // and 60000 gives "60 s".
    if (durationMs != 0)
        Logger::log(wxT("\tduration: %g s"), static_cast<double>(durationMs) / 1000.0);
}

void logInterrupted(const TestParams& params, const RunRecord& record)
{
    // The request loop raises requestsSent when an answer has ended, so a request cut off by an
    // outage is not in it until it has been sent again and answered or dropped.
    const unsigned sent = static_cast<unsigned>(record.requestsSent);
    // Three wordings, by what bounded the run: a count, time alone (sampleCount is then
    // UINT32_MAX, which would be meaningless as "of M"), or both. With 3 of 10 requests after 2.5
    // s of a 60 s run, the last one reads "3 of 10 requests sent in 2.5 s of 60 s".
    if (record.durationMs == 0)
        Logger::log(wxT("") RUN_LOG_INTERRUPTED wxT("%u of %u requests sent"), sent,
                    static_cast<unsigned>(params.sampleCount));
    else if (params.sampleCount == UINT32_MAX)
        Logger::log(wxT("") RUN_LOG_INTERRUPTED wxT("%u %s sent in %.1f s of %g s"), sent,
                    sent == 1 ? wxT("request") : wxT("requests"), record.elapsedSeconds,
                    static_cast<double>(record.durationMs) / 1000.0);
    else
        Logger::log(wxT("") RUN_LOG_INTERRUPTED wxT("%u of %u requests sent in %.1f s of %g s"), sent,
                    static_cast<unsigned>(params.sampleCount), record.elapsedSeconds,
                    static_cast<double>(record.durationMs) / 1000.0);
}

// An ended answer is counted as either dropped or received, yet its bytes and empty reads go into
// the sums in both cases. An answer cut off by an outage adds its empty reads alone, so the sums
// can exceed what the received answers account for.
void logTestResult(const TestResult& result)
{
    Logger::log(wxT("") RUN_LOG_RESULT_HEADING);
    Logger::log(wxT("\t") RUN_LOG_DROPPED wxT(": %u"), static_cast<unsigned>(result.droppedPacketCount));
    Logger::log(wxT("\t") RUN_LOG_RECEIVED wxT(": %u"), static_cast<unsigned>(result.receivedPacketCount));
    Logger::log(wxT("\t") RUN_LOG_EMPTY_READ_SUM wxT(": %u"), static_cast<unsigned>(result.emptyReadSum));
    Logger::log(wxT("\t") RUN_LOG_READ_BYTE_SUM wxT(": %u"), static_cast<unsigned>(result.readByteSum));
    Logger::log(wxT("\t") RUN_LOG_PACKET_PER_SEC wxT(": %.1f") RUN_LOG_RATE_UNIT, result.packetPerSec);
}

void logEmptyReadTable(const uint32_t* table, uint32_t count)
{
    Logger::log(wxT("") RUN_LOG_TABLE_TITLE);
    // The rows are gathered first so that the table is a single message. A table of 5, 0, 2
    // becomes "0;5", "1;0" and "2;2", each ended by a line feed; table must hold at least count
    // entries.
    wxString rows;
    for (uint32_t p = 0; p < count; ++p)
        rows += wxString::Format(wxT("%u;%u\n"), static_cast<unsigned>(p), static_cast<unsigned>(table[p]));
    Logger::log(wxT("%s"), rows.wc_str());
}

void logAnswerTimes(const AnswerTimes& times)
{
    const AnswerTimes::Summary s = times.summary();
    const auto ms = [](double us) { return us / 1000.0; };
    Logger::log(wxT("") RUN_LOG_ANSWER_TIME_HEADING);
    Logger::log(wxT("\tcount: %u"), static_cast<unsigned>(s.count));
    // Without a timed answer there is no minimum or percentile to show, so the section ends after
    // "count: 0".
    if (s.count == 0)
        return;
    Logger::log(wxT("\tmin: %.3f ms"), ms(static_cast<double>(s.minUs)));
    Logger::log(wxT("\tmean: %.3f ms"), ms(s.meanUs));
    Logger::log(wxT("\t") RUN_LOG_MEDIAN wxT(": %.3f ms"), ms(s.medianUs));
    Logger::log(wxT("\t90th percentile: %.3f ms"), ms(static_cast<double>(s.p90Us)));
    Logger::log(wxT("\t") RUN_LOG_P99 wxT(": %.3f ms"), ms(static_cast<double>(s.p99Us)));
    Logger::log(wxT("\tmax: %.3f ms"), ms(static_cast<double>(s.maxUs)));
    // Position 0 means there is no gap to report, and the line is left out.
    if (s.gapPosition != 0)
        Logger::log(wxT("\tlongest gap: %.3f ms before byte %u"), ms(static_cast<double>(s.longestGapUs)),
                    static_cast<unsigned>(s.gapPosition));
}

void logLink(const LinkFigures& link)
{
    // The section's names are narrow UTF-8 text, while the log calls take wide strings. The
    // temporary wxString lives until the end of the full statement, so its wc_str() is good for
    // the call but must not be kept beyond it.
    const auto name = [](const char* text) { return wxString::FromUTF8(text); };
    Logger::log(wxT("%s"), name(linkSection::title).wc_str());
    Logger::log(wxT("\t%s: %d"), name(linkSection::baudRate).wc_str(), link.baudRate);
    Logger::log(wxT("\t%s: %s"), name(linkSection::reader).wc_str(), name(readerName(link.reader)).wc_str());
    Logger::log(wxT("\t%s: %.3f"), name(linkSection::wireLimit).wc_str(), link.wireLimitPerSec);
    Logger::log(wxT("\t%s: %.4f"), name(linkSection::ofWireLimit).wc_str(), link.ofWireLimit);
    // At most one explanation follows the two wire limit figures, which are written in either
    // case. A device that sends unasked takes precedence, even when the limit does not apply
    // either.
    if (link.deviceSendsUnasked)
        Logger::log(wxT("\t%s: %s"), name(linkSection::unasked).wc_str(),
                    name(linkSection::unaskedText).wc_str());
    else if (!link.wireLimitApplies)
        Logger::log(wxT("\t%s: %s"), name(linkSection::notPaced).wc_str(),
                    name(linkSection::notPacedText).wc_str());
    const StepCounts& step = link.step;
    const auto count = [&](const char* field, uint32_t value)
    { Logger::log(wxT("\t%s: %u"), name(field).wc_str(), static_cast<unsigned>(value)); };
    // The setting changes just this text: the counts below are written with resync on or off,
    // zeros included.
    Logger::log(wxT("\t%s: %s"), name(linkSection::resync).wc_str(),
                name(step.resync ? linkSection::resyncOn : linkSection::resyncOff).wc_str());
    count(linkSection::outOfStep, step.outOfStep);
    count(linkSection::discardedBytes, step.discardedBytes);
    count(linkSection::lateAnswers, step.lateAnswers);
    Logger::log(wxT("\t%s: %.3f"), name(linkSection::longestLateMs).wc_str(),
                static_cast<double>(step.longestLateUs) / 1000.0);
    count(linkSection::quietEmptyReads, step.quietEmptyReads);
    count(linkSection::shiftedAnswers, step.shiftedAnswers);
}

void logLateAnswers(const StepCounts& step)
{
    if (step.lateAnswers == 0)
        return;
    const double ms = static_cast<double>(step.longestLateUs) / 1000.0;
    // A single answer has an exact lateness, several have the longest one, hence "up to". With 3
    // late answers and longestLateUs at 12300 the line says "up to 12.3 ms".
    if (step.lateAnswers == 1)
        Logger::log(wxT("1 dropped answer came whole %.1f ms later: -b %u would have kept it"), ms,
                    static_cast<unsigned>(step.budgetForLate));
    else
        Logger::log(wxT("%u dropped answers came whole up to %.1f ms later: -b %u would have kept them"),
                    static_cast<unsigned>(step.lateAnswers), ms, static_cast<unsigned>(step.budgetForLate));
}

void logOutOfStepSeen(const RunRecord& record)
{
    if (record.step.outOfStep == 0)
        return;
    Logger::log(wxT("Out of step: %u requests were sent while bytes of an earlier answer were waiting, ")
                    wxT("so the answers read after them may be shifted (this dialogue does not realign ")
                        wxT("them, a run by options does)"),
                static_cast<unsigned>(record.step.outOfStep));
}

void logOutages(const RunRecord& record)
{
    Logger::log(wxT("") RUN_LOG_OUTAGES_HEADING);
    // An outage is recorded before the run looks at whether the port came back, so the count
    // includes one that ended the run.
    Logger::log(wxT("\tcount: %u"), static_cast<unsigned>(record.outages.size()));
    Logger::log(wxT("\tseconds: %.3f"), outageSeconds(record));
    Logger::log(wxT("\tpacketPerSec while the port was there: %.1f") RUN_LOG_RATE_UNIT,
                packetPerSecPortPresent(record));
}

void logAnswerTimeHistogram(const AnswerTimes& times)
{
    Logger::log(wxT("%s"), wxString::FromUTF8(answerHistogramTitle).wc_str());
    // All rows go out as one message, passed as an argument to "%s" so that the text is never read
    // as a format.
    Logger::log(wxT("%s"), wxString::FromUTF8(answerHistogramRows(times.histogram())).wc_str());
}

void logLineErrors(const RunRecord& record)
{
    Logger::log(wxT("") RUN_LOG_LINE_ERRORS_HEADING);
    // This has to be tested first: when the last reading fails, lineErrorsCounted is false as
    // well, and the next branch would blame the driver for keeping no counters.
    if (record.lineErrorsLostAtEnd)
    {
        Logger::log(wxT("\t")
                        RUN_LOG_NOT_COUNTED wxT(": the counters could not be read at the end of the run"));
        return;
    }
    if (!record.lineErrorsCounted)
    {
        Logger::log(wxT("\t") RUN_LOG_NOT_COUNTED wxT(": the driver keeps no error counters for this port"));
        return;
    }
    const LineErrorCounts& e = record.lineErrors;
    Logger::log(wxT("\t") RUN_LOG_FRAMING wxT(": %u"), static_cast<unsigned>(e.frame));
    Logger::log(wxT("\t") RUN_LOG_OVERRUN wxT(": %u"), static_cast<unsigned>(e.overrun));
    Logger::log(wxT("\t") RUN_LOG_PARITY wxT(": %u"), static_cast<unsigned>(e.parity));
    Logger::log(wxT("\t") RUN_LOG_BREAK wxT(": %u"), static_cast<unsigned>(e.brk));
    Logger::log(wxT("\t") RUN_LOG_BUFFER_OVERRUN wxT(": %u"), static_cast<unsigned>(e.bufferOverrun));
}

void logLineErrorsMoved(const RunRecord& record)
{
    const LineErrorCounts& e = record.lineErrors;
    // lineErrors is filled in only when the counters were read at the end, so lineErrorsCounted
    // guards its use. One counter above zero brings out the line with all five.
    if (!record.lineErrorsCounted || !anyLineErrors(e))
        return;
    Logger::log(
        wxT("Line errors during the run: framing %u, overrun %u, parity %u, break %u, buffer overrun %u"),
        static_cast<unsigned>(e.frame), static_cast<unsigned>(e.overrun), static_cast<unsigned>(e.parity),
        static_cast<unsigned>(e.brk), static_cast<unsigned>(e.bufferOverrun));
}
