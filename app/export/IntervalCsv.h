#pragma once

#include "app/export/OutputWrite.h"

#include <cstdio>
#include <string>

struct IntervalRecord;

// The run's intervals as CSV (RFC 4180: comma-separated, CRLF line ends, fields quoted where they hold a
// comma, a quote or a line end), one row per interval written through as it ends, a header row first.
// The columns are the interval fields of the JSON stream, with their units in the names:
//   number,t_s,sent,received,dropped,min_ms,median_ms,p99_ms,max_ms,empty_reads,line_errors_frame,
//   line_errors_overrun,line_errors_parity,line_errors_break,line_errors_buffer_overrun,out_of_step,
//   discarded_bytes,late_answers,quiet_empty_reads,outage_s,outage_start_s
// A field that the JSON has as null is empty (answer times of an interval without answers, line errors
// where the driver counts none, the outage of an interval without one). A run on a schedule (--rate) has
// its figures after those (scheduleCsvHeader, app/schedule/ScheduleReport.h):
//   slots,missed,latency_median_ms,latency_p99_ms,latency_max_ms,staleness_p99_ms,staleness_max_ms
// a run without one keeps the columns it always had. Columns are only ever added, at the end.
class IntervalCsv
{
public:
    // schedule: the run is on a schedule, its columns follow the others.
    explicit IntervalCsv(bool schedule = false) : schedule(schedule) {}
    // Writes to file, which stays the caller's.
    explicit IntervalCsv(std::FILE* file, bool schedule = false) : file(file), schedule(schedule) {}
    ~IntervalCsv();
    IntervalCsv(const IntervalCsv&) = delete;
    IntervalCsv& operator=(const IntervalCsv&) = delete;

    // Opens path for writing ("-": standard output; /dev/stdout and /dev/fd/N through their descriptor).
    // False with the system's reason when it cannot be opened.
    bool open(const std::string& path, std::string& reason);

    // The header row, once, then the interval's row, each flushed at once.
    OutputWrite interval(const IntervalRecord& interval);
    // The header row when no interval came; the file is flushed (and closed when this opened it).
    OutputWrite finish();

    // A write failed (the run lost rows), and the system's reason.
    bool lost() const { return failed; }
    const std::string& reason() const { return why; }

    static std::string headerRow(bool schedule = false);
    static std::string row(const IntervalRecord& interval, bool schedule = false);

private:
    OutputWrite write(const std::string& text);

    std::FILE* file = nullptr;
    bool schedule = false;
    bool owned = false;
    bool headerWritten = false;
    bool failed = false;
    std::string why;
};
