/*
 * Writes the parameters, figures, answer times and line errors of a run to the log, as titled
 * blocks with a tab before each value. The functions share no state and only read what they are
 * given, so the caller alone decides which blocks appear and in what order. Text that comes from
 * outside or is built here is passed as an argument of "%s", so a percent sign in it is not taken
 * as a format.
 */
#include "app/Reports.h"

#include "chart/AnswerTimeLog.h"
#include "comm/UnicodeHelper.h"
#include "services/Logger.h"

#include <wx/string.h>

// The counters and parameters are unsigned 32-bit: "%u" keeps values from 2^31 up from showing negative,
// and writes the same digits as "%d" below that.
void logTestParams(const TestParams& params)
{
    // Port name and command are the operator's bytes, shown byte for byte and never read as a format.
    const wxString port = UnicodeHelper::fromByteString(params.port.c_str());
    const wxString command = UnicodeHelper::fromByteString(params.realtimeCommand.c_str());
    Logger::log(wxT("TEST PARAMS"));
    Logger::log(wxT("\tport: %s"), port.wc_str());
    Logger::log(wxT("\tsampleCount: %u"), static_cast<unsigned>(params.sampleCount));
    Logger::log(wxT("\tinterWriteDelay: %u"), static_cast<unsigned>(params.interWriteDelay));
    Logger::log(wxT("\treadByteTimeout: %u"), static_cast<unsigned>(params.readByteTimeout));
    Logger::log(wxT("\trealtimeLength: %u"), static_cast<unsigned>(params.realtimeLength));
    Logger::log(wxT("\trealtimeCommand: %s"), command.wc_str());
}

void logTestResult(const TestResult& result)
{
    Logger::log(wxT("TEST RESULT"));
    Logger::log(wxT("\tdropped RT packet count: %u"), static_cast<unsigned>(result.droppedPacketCount));
    Logger::log(wxT("\treceived RT packet count: %u"), static_cast<unsigned>(result.receivedPacketCount));
    Logger::log(wxT("\tsum of empty read: %u"), static_cast<unsigned>(result.emptyReadSum));
    Logger::log(wxT("\tsum of read bytes: %u"), static_cast<unsigned>(result.readByteSum));
    Logger::log(wxT("\tpacketPerSec: %.1f Hz"), result.packetPerSec);
}

// One row per byte position, as "position;empty reads": a table of 0 and 3 gives "0;0" and "1;3".
// table must hold at least count entries; with count 0 it is not read.
void logEmptyReadTable(const uint32_t* table, uint32_t count)
{
    Logger::log(wxT("Empty read result:"));
    // The rows are gathered first and logged as a single message, not one message per position.
    wxString rows;
    for (uint32_t p = 0; p < count; ++p)
        rows += wxString::Format(wxT("%u;%u\n"), static_cast<unsigned>(p), static_cast<unsigned>(table[p]));
    Logger::log(wxT("%s"), rows.wc_str());
}

void logAnswerTimes(const AnswerTimes& times)
{
    const AnswerTimes::Summary s = times.summary();
    // Microseconds to milliseconds; the three decimals below keep single microseconds visible, so
    // 1234 shows as 1.234 ms.
    const auto ms = [](double us) { return us / 1000.0; };
    Logger::log(wxT("ANSWER TIME"));
    Logger::log(wxT("\tcount: %u"), static_cast<unsigned>(s.count));
    // With no answers the block ends after the count, because the other figures would have no
    // meaning.
    if (s.count == 0)
        return;
    Logger::log(wxT("\tmin: %.3f ms"), ms(static_cast<double>(s.minUs)));
    Logger::log(wxT("\tmean: %.3f ms"), ms(s.meanUs));
    Logger::log(wxT("\tmedian: %.3f ms"), ms(s.medianUs));
    Logger::log(wxT("\t90th percentile: %.3f ms"), ms(static_cast<double>(s.p90Us)));
    Logger::log(wxT("\t99th percentile: %.3f ms"), ms(static_cast<double>(s.p99Us)));
    Logger::log(wxT("\tmax: %.3f ms"), ms(static_cast<double>(s.maxUs)));
    // Position 0 means that no gap was found, and the line is left out.
    if (s.gapPosition != 0)
        Logger::log(wxT("\tlongest gap: %.3f ms before byte %u"), ms(static_cast<double>(s.longestGapUs)),
                    static_cast<unsigned>(s.gapPosition));
}

// The single answers behind the summary, each request paired with its time. Title and rows are two
// messages, and the rows come as one text.
void logAnswerTimeRows(const AnswerTimes& times)
{
    Logger::log(wxT("%s"), wxString::FromUTF8(answerTimesTitle).wc_str());
    Logger::log(wxT("%s"), wxString::FromUTF8(answerTimeRows(times.requests(), times.times())).wc_str());
}

void logLineErrors(const RunRecord& record)
{
    Logger::log(wxT("LINE ERRORS"));
    // Asked before lineErrorsCounted, so that counters lost at the end of the run get their own
    // explanation and not the one for a driver that has none.
    if (record.lineErrorsLostAtEnd)
    {
        Logger::log(wxT("\tnot counted: the counters could not be read at the end of the run"));
        return;
    }
    // Says that nothing was counted, where a row of zeros would look like a line without errors.
    if (!record.lineErrorsCounted)
    {
        Logger::log(wxT("\tnot counted: the driver keeps no error counters for this port"));
        return;
    }
    const LineErrorCounts& e = record.lineErrors;
    Logger::log(wxT("\tframing: %u"), static_cast<unsigned>(e.frame));
    Logger::log(wxT("\toverrun: %u"), static_cast<unsigned>(e.overrun));
    Logger::log(wxT("\tparity: %u"), static_cast<unsigned>(e.parity));
    Logger::log(wxT("\tbreak: %u"), static_cast<unsigned>(e.brk));
    Logger::log(wxT("\tbuffer overrun: %u"), static_cast<unsigned>(e.bufferOverrun));
}

// The short form, in one line, for when something did go wrong: unlike logLineErrors it stays
// silent when the errors were not counted or all counters are zero.
void logLineErrorsMoved(const RunRecord& record)
{
    const LineErrorCounts& e = record.lineErrors;
    if (!record.lineErrorsCounted || !anyLineErrors(e))
        return;
    Logger::log(
        wxT("Line errors during the run: framing %u, overrun %u, parity %u, break %u, buffer overrun %u"),
        static_cast<unsigned>(e.frame), static_cast<unsigned>(e.overrun), static_cast<unsigned>(e.parity),
        static_cast<unsigned>(e.brk), static_cast<unsigned>(e.bufferOverrun));
}
