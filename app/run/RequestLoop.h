#pragma once

#include "app/run/AnswerClock.h"
#include "app/run/AnswerLooks.h"
#include "app/run/AnswerReader.h"
#include "app/run/EmptyReadWait.h"
#include "app/run/PortWatch.h"
#include "app/run/RequestPacing.h"
#include "app/run/RunTimeline.h"
#include "app/run/StepKeeper.h"
#include "app/run/WaitAfterRequest.h"

#include <memory>

class LineErrorTally;
struct RunContext;

// Sends the requests and reads their answers until all are sent, the run's time is up, a stop is
// requested or the port is gone. Each request: the line put in step, the request sent, the wait after
// it, the answer read, and what came of it counted and told.
class RequestLoop
{
public:
    RequestLoop(RunContext& run, AnswerBuffers& buffers, LineErrorTally& tally);

    // How the run ended; the record has its counts and the run's length.
    RunEnd run();

private:
    enum class Next
    {
        Request,     // the next request
        SameRequest, // the port is back: the same request again
        End,         // the run ends (end says how)
    };
    Next oneRequest(uint32_t request);
    RunEnd finish(RunEnd how);
    void send(uint32_t request);
    Next rideOutOutage(const AnswerOutcome& answer);
    void answerEnded(uint32_t request, const AnswerOutcome& answer);

    RunContext& ctx;
    AnswerBuffers& buffers;
    LineErrorTally& tally;
    const std::string command; // up to its first NUL, as it goes on the wire
    AnswerClock answerClock;
    AnswerClock* clock;
    bool shortRequestSaid = false;
    EmptyReadWait wait;
    RunTimeline timeline;
    StepKeeper step;
    PortWatch watch;
    AnswerReader reader;
    // The prompt reader of a port that can wait for a number of bytes; null: reader reads a byte at a time.
    std::unique_ptr<AnswerLooks> looks;
    WaitAfterRequest afterRequest;
    // When each request goes out: at once, or on a schedule (--rate).
    std::unique_ptr<RequestPacing> pacing;
    RunEnd end = RunEnd::Completed;
};
