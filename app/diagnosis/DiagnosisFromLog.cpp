/*
 * Maps one logged run onto the diagnosis input, deriving the request total from answers received
 * plus dropped.
 */
#include "app/diagnosis/DiagnosisFromLog.h"

DiagnosisInput diagnosisInputOf(const RunSeries& run, uint32_t budget)
{
    DiagnosisInput in;
    in.baudRate = run.baudRate;
    in.requestBytes = run.requestBytes;
    // An answer length of 0 falls back to the empty-read table's size: 64 rows give 64 bytes.
    in.answerBytes = run.answerBytes != 0 ? run.answerBytes : static_cast<uint32_t>(run.emptyReads.size());
    in.budget = budget;
    in.received = run.received;
    in.dropped = run.dropped;
    in.outOfStep = run.outOfStep;
    in.requests = run.received + run.dropped;
    in.packetPerSec = run.answersPerSecond;
    in.emptyReads = run.emptyReads;
    // Without timed answers, the three times keep their defaults.
    if (run.timed && run.answerTimes.count() > 0)
    {
        in.answerMinMs = static_cast<double>(run.answerTimes.minUs()) / 1000.0;
        in.answerMedianMs = run.medianMs;
        in.answerP99Ms = run.p99Ms;
    }
    return in;
}
