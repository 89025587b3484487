#pragma once

#include "app/units/UnitsCommand.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One unit's figures so far, from the intervals of its stream.
struct UnitProgress
{
    long long received = 0;
    long long dropped = 0;
    bool gone = false;  // its port was gone in its last interval
    bool ended = false; // its run is over
};

// The one live line of a run of several ports: the time and, per unit, its answers received and dropped
// so far; drawn only on a terminal, rewritten in place a few times a second, taken away at the end.
class UnitsLiveLine
{
public:
    // live: the stream of the line (standard error), null for none.
    UnitsLiveLine(std::FILE* live, const UnitsCommand& command, uint64_t durationMs);
    ~UnitsLiveLine() { clear(); }
    UnitsLiveLine(const UnitsLiveLine&) = delete;
    UnitsLiveLine& operator=(const UnitsLiveLine&) = delete;

    // Draws the units' figures when the last drawing is a moment old.
    void draw(const std::vector<UnitProgress>& units);
    // Takes the line away, so the next text starts on a clean line.
    void clear();

    // The line's text (without control characters), at most width columns.
    static std::string text(const std::vector<std::string>& names, const std::vector<UnitProgress>& units,
                            double seconds, uint64_t durationMs, std::size_t width);

private:
    std::FILE* live;
    std::vector<std::string> names;
    uint64_t durationMs;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last;
    bool drawn = false;
};
