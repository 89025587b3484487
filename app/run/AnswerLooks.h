#pragma once

#include "app/run/AnswerReader.h"
#include "app/run/RunClock.h"
#include "app/run/RunEvents.h"

#include <cstdint>
#include <functional>

class AnswerClock;
class PortWatch;
struct RunContext;

// The prompt reader of a port that can wait for a number of bytes (SerialPort::waitForBytes): it reads an
// answer in a few looks instead of a read per byte. While bytes flow it waits until the bytes it expects
// can have come at the line's rate, then takes what came in one read; the last byte is had the moment it
// arrives. Once the line is silent it waits for the next byte on the line itself.
//
// The empty reads keep their meaning: one is 1 ms of silence while byte p of the answer was awaited,
// counted in whole milliseconds of each silent stretch (a stretch of 3.7 ms is 3). A stretch starts when
// the line is seen to fall silent: at the start of the answer; after bytes that came all at once (an
// adapter that hands on what it held); or, where a look brought fewer bytes than the line could carry in
// its time by at least 1 ms, right after those bytes, taken to have come first at the line's rate. So a
// pause that lasts past the look that meets it is counted exactly where it was; one that began and ended
// within a single look (at most lookBytes bytes, or 2 ms of them) is counted in full at the end of that
// look's bytes. The budget, the errors, the stop and the undefined results are those of AnswerReader.
class AnswerLooks
{
public:
    using Wait = std::function<int(unsigned int count, unsigned int timeoutUs)>;

    AnswerLooks(RunContext& run, PortWatch& watch, Wait wait);

    // Given every wait that ended: a run's time goes on while an answer is read.
    void everyWait(std::function<void()> call) { onWait = std::move(call); }

    // clock: null when answers are not timed.
    AnswerOutcome read(AnswerBuffers& buffers, AnswerClock* clock);

    // The bytes one look waits for at most while the line flows (or what 2 ms carry, when more).
    static constexpr uint32_t lookBytes = 16;

private:
    enum class Step
    {
        Next,  // wait and read on
        Ended, // the answer is over (its outcome says how)
    };
    struct Reading;
    Step silentWait(Reading& r);
    Step flowingLook(Reading& r);
    Step take(Reading& r, bool atOnce);
    void countSilence(Reading& r, bool byteCame);
    Step failed(Reading& r, int result);
    bool budgetSpent(const Reading& r) const;
    RunClock::duration wireTime(uint32_t bytes) const;

    RunContext& run;
    PortWatch& watch;
    Wait wait;
    std::function<void()> onWait;
    const uint32_t length;
    const uint32_t budget;
    const RunClock::duration byteTime;
    bool undefinedSaid = false;
};
