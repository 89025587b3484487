#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

// Times the scope it lives in: made on the stack at the start of a function, it logs the elapsed
// milliseconds and the function's name when it is destroyed. The name is written verbatim.
class TimingProbe
{
public:
    // Takes the start time first, then (with logStart) logs "Start function: " and the name, so the cost
    // of that line counts in the measurement.
    TimingProbe(const wxString& name, bool logStart);
    // Logs "Execute time: <ms> ms for function: " and the name. The milliseconds are the low 32 bits of the
    // difference, read as signed: a span of 2^31 ms or more, or a clock set back, can show negative.
    ~TimingProbe();
    // One probe, one measurement: a copy would log a second elapsed-time line.
    TimingProbe(const TimingProbe&) = delete;
    TimingProbe& operator=(const TimingProbe&) = delete;

private:
    wxString functionName;
    wxDateTime startTime;
};
