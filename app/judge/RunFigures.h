#pragma once

#include <cstdint>

struct RunRecord;
struct LinkFigures;

// The figures of a run that its limits are judged by, kept apart from the run's own types so that the
// verdict can be computed (and tested) from any source of them.
struct RunFigures
{
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t dropped = 0;
    // Answer times in ms, of timedAnswers answers (none: p99 and max are not measured).
    uint64_t timedAnswers = 0;
    double p99Ms = 0;
    double maxMs = 0;
    double answersPerSec = 0;
    // The rate's share of the wire limit; it means nothing where the port does not pace bytes like a
    // serial line (shareApplies false).
    double ofWireLimit = 0;
    bool shareApplies = false;
    bool deviceSendsUnasked = false; // why the share does not apply, when it is so
    uint64_t outages = 0;
    double outageSec = 0;
    // The driver's receive errors, all kinds, where it counts them.
    bool lineErrorsCounted = false;
    uint64_t lineErrors = 0;
    uint64_t outOfStep = 0;
};

// A run's figures from its record and its link figures (app/run/WireLimit.h).
RunFigures figuresOf(const RunRecord& record, const LinkFigures& link);
