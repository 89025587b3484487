/*
 * Gives a run's reader and end their fixed words, and works out the answer rate with the outages
 * left out. Name and text of an end come from one table, so the two cannot drift apart.
 */
#include "app/run/RunTypes.h"

const char* readerName(RunReader reader)
{
    return reader == RunReader::Prompt ? "prompt" : "sleep";
}

bool tookPlace(RunEnd end)
{
    // False for PortNotOpened and LengthRefused, for which RunLog::runEnded writes no report.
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
    const double present = record.elapsedSeconds - outageSeconds(record);
    // 800 answers in 10 s with 2 s of outages make 100 per second, not 80. Outages that fill the
    // whole run give 0 instead of a division by 0.
    return present <= 0.0 ? 0.0 : record.result.receivedPacketCount / present;
}

namespace
{
struct RunEndWords
{
    RunEnd end;
    const char* name;
    const char* text;
};

const RunEndWords runEndWords[] = {
    {RunEnd::Completed, "completed", "completed"},
    {RunEnd::Interrupted, "interrupted", "interrupted"},
    {RunEnd::EndedOnErrors, "endedOnErrors", "ended: the port reported only errors"},
    {RunEnd::PortNotOpened, "portNotOpened", "the port did not open"},
    {RunEnd::LengthRefused, "lengthRefused", "the answer length was refused"},
    {RunEnd::PortLost, "portLost", "ended: the port went away and did not come back"},
};

const RunEndWords* wordsOf(RunEnd end)
{
    for (const RunEndWords& words : runEndWords)
        if (words.end == end)
            return &words;
    // An end without a row in the table: runEndName then answers "unknown" and runEndText "ended".
    return nullptr;
}
} // namespace

const char* runEndName(RunEnd end)
{
    const RunEndWords* words = wordsOf(end);
    return words != nullptr ? words->name : "unknown";
}

const char* runEndText(RunEnd end)
{
    const RunEndWords* words = wordsOf(end);
    return words != nullptr ? words->text : "ended";
}
