#pragma once

#include "app/export/IntervalCsv.h"
#include "app/run/RunEvents.h"

#include <string>

// --csv: one row per interval as it ends (IntervalCsv), the header row first. A file that stops taking
// writes is said at once, once; the run goes on with its other outputs, and written() says the rows were
// lost (status 1).
class CsvListener : public RunListener
{
public:
    // schedule: the run is on a schedule (--rate), whose columns the rows gain.
    explicit CsvListener(bool schedule = false) : csv(schedule) {}

    // False, with the reason on standard error, when the file cannot be opened (checked before the port
    // opens, as the other outputs).
    bool open(const std::string& target);

    void intervalEnded(const IntervalRecord& interval) override;
    void runEnded(const RunEndedEvent& e) override;

    // False when a row could not be written whole.
    bool written() const { return !csv.lost(); }

private:
    void told(OutputWrite write);

    IntervalCsv csv;
    std::string path;
};
