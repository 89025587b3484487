#pragma once

#include "app/run/RunEvents.h"

#include <cstdint>
#include <vector>

class AnswerClock;
class EmptyReadWait;
class PortWatch;
struct RunContext;

// What one run keeps while it reads: every answer is read into answer from position 0, and emptyReads[p]
// counts the empty reads of the whole run while byte p of an answer was awaited.
// What both readers say once when a read gives a result the port does not define (its %d).
inline constexpr const wxChar* undefinedReadText =
    wxT("Serial port read gave %d, a result it does not define: the answer ends as an error");

struct AnswerBuffers
{
    std::vector<char> answer;
    std::vector<uint32_t>& emptyReads;
};

// Reads one answer of the run's length, one byte per read, until it is complete or its budget of empty
// reads is spent. An error spends the budget like an empty read (but is not counted as one), so a port that
// keeps failing cannot hold the answer for ever; once the errors since the run's last byte make up a whole
// budget the answer is given up (PortWatch::gone). A read result the port does not define (below -1) ends
// the answer at once, as an error. A stop request is looked at after every read that brought no byte: the
// answer in progress ends there, dropped, so a stop never waits for a long budget to run out.
class AnswerReader
{
public:
    AnswerReader(RunContext& run, EmptyReadWait& wait, PortWatch& watch);

    // clock: null when answers are not timed.
    AnswerOutcome read(AnswerBuffers& buffers, AnswerClock* clock);

private:
    enum class Step
    {
        Next,  // read on
        Again, // the wait saw a byte coming: read again, nothing counted
        Ended, // the answer is over (its outcome says how)
    };
    Step byteArrived(AnswerOutcome& answer, AnswerClock* clock);
    Step nothingCame(AnswerOutcome& answer, AnswerBuffers& buffers);
    Step readFailed(AnswerOutcome& answer);
    Step undefinedResult(AnswerOutcome& answer, int result);
    bool budgetSpent(const AnswerOutcome& answer, bool gotByte) const;

    RunContext& run;
    EmptyReadWait& wait;
    PortWatch& watch;
    const uint32_t length;
    const uint32_t budget;
    bool undefinedSaid = false;
};
