#pragma once

#include <string>
#include <vector>

// One latency timer value tried in a short run, and what that run gave.
struct LatencyTrial
{
    int timerMs = 0;
    double answersPerSec = 0.0;
    double p99Ms = 0.0;
    double share = 0.0; // received answers of those requested, 0 to 1
};

// The best value of a table of trials: among those that lost no more answers than the best share less
// half a percent, the most answers per second; values within 2 % of that rate count as equal and the lowest
// p99 wins, p99s within 2 % of it counting as equal too, and then the larger timer (fewer USB transfers). -1
// for an empty table; why says how it was chosen.
int bestLatencyValue(const std::vector<LatencyTrial>& trials, std::string& why);
