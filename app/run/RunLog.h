#pragma once

#include "app/run/RunEvents.h"

// The run's part of the log, in both modes: the port opened (and an adapter's latency warning), the run's
// diagnostics, each interval's line as it ends (written through, so a killed run keeps it), the port that
// went and came back, and at the end a stop and the empty-read table. Through the log, which writes each
// message to the file and the console; a scripted run's console filter shows each by its kind.
class RunLog : public RunListener
{
public:
    void portOpened(const PortOpenedEvent& e) override;
    // In the log's own words, which scripts of the log read; a scripted console says it in words instead.
    void portCleared(int bytes) override;
    void intervalEnded(const IntervalRecord& interval) override;
    void portGone(const Outage& outage) override;
    void portBack(const Outage& outage) override;
    void diagnostic(Diagnostic kind, const wxString& text) override;
    void runEnded(const RunEndedEvent& e) override;
};
