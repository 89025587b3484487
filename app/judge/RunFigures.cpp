/*
 * Flattens a run's record and link figures into the plain numbers its limits are judged by.
 */
#include "app/judge/RunFigures.h"

#include "app/run/RunTypes.h"
#include "app/run/WireLimit.h"

RunFigures figuresOf(const RunRecord& record, const LinkFigures& link)
{
    RunFigures f;
    f.sent = record.requestsSent;
    f.received = record.result.receivedPacketCount;
    f.dropped = record.result.droppedPacketCount;
    const AnswerTimes::Summary times = record.answerTimes.summary();
    f.timedAnswers = times.count;
    // The summary is in microseconds, the limits in milliseconds: 41200 becomes 41.2.
    f.p99Ms = static_cast<double>(times.p99Us) / 1000.0;
    f.maxMs = static_cast<double>(times.maxUs) / 1000.0;
    f.answersPerSec = record.result.packetPerSec;
    f.ofWireLimit = link.ofWireLimit;
    f.shareApplies = link.wireLimitApplies && link.wireLimitPerSec > 0;
    f.deviceSendsUnasked = link.deviceSendsUnasked;
    f.outages = record.outages.size();
    f.outageSec = outageSeconds(record);
    f.lineErrorsCounted = record.lineErrorsCounted;
    const LineErrorCounts& e = record.lineErrors;
    // The cast on the first term carries the whole sum in 64 bits, so it cannot wrap at the width
    // of a narrower counter.
    f.lineErrors = uint64_t(e.frame) + e.overrun + e.parity + e.brk + e.bufferOverrun;
    f.outOfStep = link.step.outOfStep;
    return f;
}
