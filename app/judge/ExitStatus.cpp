/*
 * Maps a scripted run's outcome to its process status; the first matching case wins.
 */
#include "app/judge/ExitStatus.h"

int exitStatusOf(const RunOutcome& outcome)
{
    if (outcome.stopSignal != 0)
        return 128 + outcome.stopSignal;
    if (!outcome.completed || outcome.outputLost)
        return 1;
    return outcome.verdictFailed ? limitBrokenStatus : 0;
}
