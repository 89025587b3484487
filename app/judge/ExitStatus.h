#pragma once

// The exit status of a scripted run, by what happened, most serious first:
//   128 + the signal: a stop signal ended the run (its outputs were still made);
//   1: the run did not complete (the port did not open or was lost, only errors), or an output was lost
//      (a file that could not be written, a result that could not be shown);
//   3: the run completed and its verdict failed: a limit was broken, or it sent requests and received
//      no answer (Verdict.h; a dropped limit may allow that, and a run that sent none has not failed);
//   0: otherwise.
// A lost output outranks a failed verdict: the status must not let a script take a run whose outputs are
// incomplete for one that was measured whole.
struct RunOutcome
{
    int stopSignal = 0; // the signal that stopped the run, 0 for none
    bool completed = false;
    bool outputLost = false;
    bool verdictFailed = false;
};

int exitStatusOf(const RunOutcome& outcome);

// The status of a run that completed and broke a limit.
const int limitBrokenStatus = 3;
