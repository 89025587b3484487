#pragma once

#include "app/run/RunEvents.h"
#include "app/scripted/JsonResult.h"

#include <string>

// The JSON result (--json without --json-stream), written once the run is over, as it is made.
class JsonResultFile : public RunListener
{
public:
    // summary: the run's version, start and log file (its params and record are the event's).
    JsonResultFile(const std::string& path, const RunSummary& summary) : path(path), summary(summary) {}

    void runEnded(const RunEndedEvent& e) override;

    // False when it could not be written (said in the log).
    bool written() const { return ok; }

private:
    std::string path;
    const RunSummary& summary;
    bool ok = true;
};
