/*
 * Writes a run's intervals as CSV lines to a file or to standard output, each line flushed as soon
 * as it is written. A caller opens a path or hands over a stream, calls interval() as each
 * interval ends and finish() last, which still writes the header when no interval came. The static
 * headerRow() and row() build the text, and write() puts it on the stream. A failure latches
 * there: later writes are refused, so it is told as new once and no row follows a gap.
 */
#include "app/export/IntervalCsv.h"

#include "app/run/IntervalRecord.h"
#include "app/schedule/ScheduleReport.h"
#include "platform/FileOpen.h"

#include <cerrno>
#include <cstring>

namespace
{
// The order must match the fields in row(). The static_assert there compares only the two lengths,
// so a swapped pair would compile and put figures under the wrong heading.
const char* const columns[] = {"number",
                               "t_s",
                               "sent",
                               "received",
                               "dropped",
                               "min_ms",
                               "median_ms",
                               "p99_ms",
                               "max_ms",
                               "empty_reads",
                               "line_errors_frame",
                               "line_errors_overrun",
                               "line_errors_parity",
                               "line_errors_break",
                               "line_errors_buffer_overrun",
                               "out_of_step",
                               "discarded_bytes",
                               "late_answers",
                               "quiet_empty_reads",
                               "outage_s",
                               "outage_start_s"};

// Times to the microsecond, as they are measured.
std::string decimal(double value)
{
    // 12.3456 gives "12.346". snprintf stops at the array's size, so a huge value is cut short
    // rather than written past the end.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string count(uint64_t value)
{
    return std::to_string(value);
}
} // namespace

IntervalCsv::~IntervalCsv()
{
    // finish() clears both members after its own fclose, so the stream is not closed twice. A
    // close error here goes untold, which is why finish() comes first.
    if (owned && file != nullptr)
        std::fclose(file);
}

bool IntervalCsv::open(const std::string& path, std::string& reason)
{
    // Cleared so that an older error is not given as this one's reason; if it is still 0 after a
    // failure, EIO stands in.
    errno = 0;
    file = path == "-" ? stdout : openStreamForWriting(path);
    // Standard output is never owned, whether chosen by "-" or handed back by the opener, so
    // neither finish() nor the destructor closes it.
    owned = file != nullptr && file != stdout;
    if (file == nullptr)
        reason = std::strerror(errno != 0 ? errno : EIO);
    return file != nullptr;
}

std::string IntervalCsv::headerRow(bool schedule)
{
    std::string row;
    for (const char* column : columns)
        row += (row.empty() ? "" : ",") + std::string(column);
    if (schedule)
        row += "," + scheduleCsvHeader();
    return row + "\r\n";
}

// Every field is a number or empty: none needs quoting.
std::string IntervalCsv::row(const IntervalRecord& i, bool schedule)
{
    // Without answers the four times are empty, not 0.000, which would read as a measured time.
    // With 3 dropped and no empty reads that part of the row is "3,,,,,0".
    const bool answers = i.received != 0;
    const auto time = [answers](double ms) { return answers ? decimal(ms) : std::string(); };
    const auto errors = [&i](uint32_t n) { return i.lineErrorsCounted ? count(n) : std::string(); };
    const std::string fields[] = {count(i.number),
                                  decimal(i.endSec),
                                  count(i.sent),
                                  count(i.received),
                                  count(i.dropped),
                                  time(i.minMs),
                                  time(i.medianMs),
                                  time(i.p99Ms),
                                  time(i.maxMs),
                                  count(i.emptyReads),
                                  errors(i.lineErrorKinds.frame),
                                  errors(i.lineErrorKinds.overrun),
                                  errors(i.lineErrorKinds.parity),
                                  errors(i.lineErrorKinds.brk),
                                  errors(i.lineErrorKinds.bufferOverrun),
                                  count(i.outOfStep),
                                  count(i.discardedBytes),
                                  count(i.lateAnswers),
                                  count(i.quietEmptyReads),
                                  i.outage ? decimal(i.outageSec) : std::string(),
                                  i.outage ? decimal(i.outageStartSec) : std::string()};
    static_assert(sizeof fields / sizeof fields[0] == sizeof columns / sizeof columns[0],
                  "one field per column");
    std::string text;
    // The first field is known by its address, not by the text being empty so far, so the
    // separators stay right whatever a field holds.
    for (const std::string& field : fields)
        text += (&field == fields ? "" : ",") + field;
    // An interval told before the schedule's figures reached it has none: its counts 0, its times empty.
    if (schedule)
        text += "," + scheduleCsvFields(i.scheduled ? i.schedule : ScheduleSummary());
    return text + "\r\n";
}

OutputWrite IntervalCsv::write(const std::string& text)
{
    if (failed)
        return OutputWrite::AlreadyFailed;
    if (file == nullptr)
    {
        // A missing stream latches like a failed write, so it too is told only once.
        failed = true;
        why = "not open";
        return OutputWrite::JustFailed;
    }
    errno = 0;
    // The flush is part of the write: fwrite may only fill the buffer, and a full disk then shows
    // at fflush.
    if (std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0)
        return OutputWrite::Written;
    failed = true;
    why = std::strerror(errno != 0 ? errno : EIO);
    return OutputWrite::JustFailed;
}

OutputWrite IntervalCsv::interval(const IntervalRecord& interval)
{
    if (!headerWritten)
    {
        // Set before the write, so the header is tried once only. If it fails the row is not
        // tried, and later calls get AlreadyFailed from write().
        headerWritten = true;
        const OutputWrite header = write(headerRow(schedule));
        if (header != OutputWrite::Written)
            return header;
    }
    return write(row(interval, schedule));
}

OutputWrite IntervalCsv::finish()
{
    OutputWrite result = failed ? OutputWrite::AlreadyFailed : OutputWrite::Written;
    if (!headerWritten)
    {
        headerWritten = true;
        result = write(headerRow(schedule));
    }
    if (owned && file != nullptr)
    {
        // After fclose the stream must not be used again, even when it failed, so the members are
        // cleared before the result is looked at. Closing can report an error that no earlier
        // write did.
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        owned = false;
        // An earlier failure keeps its own reason, and the result set above already tells of it.
        if (!closed && !failed)
        {
            failed = true;
            why = std::strerror(errno != 0 ? errno : EIO);
            return OutputWrite::JustFailed;
        }
    }
    return result;
}
