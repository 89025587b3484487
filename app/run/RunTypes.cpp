/*
 * Answers small questions about a run's types for the reports and the run itself.
 */
#include "app/run/RunTypes.h"

const char* readerName(RunReader reader)
{
    return reader == RunReader::Prompt ? "prompt" : "sleep";
}

bool tookPlace(RunEnd end)
{
    return end == RunEnd::Completed || end == RunEnd::Interrupted || end == RunEnd::EndedOnErrors ||
           end == RunEnd::PortLost;
}

double outageSeconds(const RunRecord& record)
{
    double sum = 0.0;
    for (const Outage& outage : record.outages)
        sum += outage.seconds;
    return sum;
}

double packetPerSecPortPresent(const RunRecord& record)
{
    // Without outages it is the whole run's rate, to the digit.
    if (record.outages.empty())
        return record.result.packetPerSec;
    // With 1000 answers in 10 s and the port gone for 2 s, this gives 125 per second instead of
    // 100. No time left gives 0, not a division by zero.
    const double present = record.elapsedSeconds - outageSeconds(record);
    return present <= 0.0 ? 0.0 : record.result.receivedPacketCount / present;
}
