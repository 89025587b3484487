#pragma once

#include "serial/LineErrors.h"

class CommunicationBase;
struct RunRecord;

// The driver's error counters across outages: each time the port is back its driver counts from anew (a
// replugged adapter is a new device), so the counts of the time before are carried over. What a driver
// counted just before its device went away goes with the device.
class LineErrorTally
{
public:
    void portOpened(CommunicationBase& port);
    void portGoes(CommunicationBase& port);
    // The new base makes the difference at the end include what was carried over (counters wrap alike).
    void portBack(CommunicationBase& port);
    // The counts of the whole run into the record (or why there are none).
    void runEnds(CommunicationBase& port, RunRecord& record) const;

private:
    bool counted = false;
    LineErrorCounts base;
    LineErrorCounts carried;
};
