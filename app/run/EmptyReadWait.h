#pragma once

#include "app/run/RunClock.h"
#include "app/run/RunTypes.h"

#include <cstdint>
#include <functional>

class CommunicationBase;

// After a read that found nothing: true when the time passed with no byte (an empty read), false when
// a byte (or an error) is waiting now. The sleeping reader always sleeps its 1 ms. The prompt reader waits
// in the serial layer up to 1 ms for the bytes still missing, so the last byte is read the moment it
// arrives, and bytes in between are read as they pile up, with about the wake-ups of the sleeping reader; an
// empty read is then 1 ms of silence, as it is for the sleeping reader. A wait that said a byte was waiting
// where the read then found none is not trusted twice in a row: that read counts as empty, so the budget
// still ends it.
class EmptyReadWait
{
public:
    EmptyReadWait(const RunSettings& settings, CommunicationBase& port);

    // Given every empty read, of an answer or of a wait for quiet: a run's time goes on while nothing comes.
    void everyEmptyRead(std::function<void()> call) { onEmptyRead = std::move(call); }

    // missing: the bytes still awaited, which the prompt reader's wait takes as its hint.
    bool silence(uint32_t missing);
    void byteRead() { promised = false; }

    // What the empty reads so far cost: their time in all, and the shortest one (0 before the first).
    uint64_t silentUs() const { return silentTotalUs; }
    uint64_t shortestUs() const { return shortestSilenceUs; }

private:
    bool silent(RunClock::time_point began);

    std::function<int(unsigned int, unsigned int)> wait;
    bool promised = false;
    std::function<void()> onEmptyRead;
    uint64_t silentTotalUs = 0;
    uint64_t shortestSilenceUs = 0;
};
