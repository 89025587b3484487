#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// --rate HZ: requests per second on a fixed schedule, whole or with decimals ("20", "12.5"), from
// minRateHz to maxRateHz (a slot of 100 us: more than any line up to 115200 baud carries with an answer).
const double minRateHz = 0.001;
const double maxRateHz = 10000;

// Digits with at most one decimal point between digits (no sign, exponent or blanks), within the range.
// False otherwise.
bool parseRate(const std::string& text, double& hz);

// The usage error for a value parseRate refused, as the other options say theirs: the option, the
// accepted form and the value given.
std::string rateUsageError(const std::string& given);

// The option's line in the help: what it does, its range.
std::string rateOptionHelp();

// A rate as a person writes it: up to three decimals, trailing zeros left out ("20", "12.5", "0.125").
std::string rateText(double hz);

// Whether the line can carry the rate: one request and its answer on the wire (10 bits a byte at the
// line's rate) against one slot.
struct LineCapacity
{
    bool carries = true;
    double slotMs = 0;
    double wireMs = 0; // request and answer together
    double maxHz = 0;  // the most the line carries (wireLimitPerSec); 0 when there is nothing on the wire
};

LineCapacity lineCapacity(double hz, int baudRate, std::size_t requestBytes, uint32_t answerBytes);

// What the run says at its start when the line cannot carry the rate, with the highest rate it can
// carry; empty when it can.
std::string lineCapacityText(double hz, int baudRate, std::size_t requestBytes, uint32_t answerBytes);
