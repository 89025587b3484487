/*
 * Makes one total for the run out of driver counters that start anew with each reopening:
 * portOpened first, portGoes before each close, portBack after the reopening, runEnds last.
 */
#include "app/run/LineErrorTally.h"

#include "app/run/PortAccess.h"
#include "app/run/RunTypes.h"

void LineErrorTally::portOpened(CommunicationBase& port)
{
    counted = readLineErrors(port, base);
}

void LineErrorTally::portGoes(CommunicationBase& port)
{
    LineErrorCounts now;
    if (counted && readLineErrors(port, now))
        carried = lineErrorsBetween(base, now);
}

void LineErrorTally::portBack(CommunicationBase& port)
{
    LineErrorCounts now;
    counted = counted && readLineErrors(port, now);
    // With 5 carried and a new driver at 0, base wraps to minus 5, so a last reading of 3 gives 8.
    base = lineErrorsBetween(carried, now);
}

void LineErrorTally::runEnds(CommunicationBase& port, RunRecord& record) const
{
    LineErrorCounts end;
    record.lineErrorsCounted = counted && readLineErrors(port, end);
    if (record.lineErrorsCounted)
        record.lineErrors = lineErrorsBetween(base, end);
    record.lineErrorsLostAtEnd = counted && !record.lineErrorsCounted;
}
