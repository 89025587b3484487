#pragma once

#include <cstddef>
#include <string>

// The texts of the chart's SVG: numbers independent of the locale, and text from outside made safe.
namespace chart
{

// Coordinates with at most two decimals and no trailing zeros.
std::string num(double value);

// The rate as the log writes it ("%.1f").
std::string rateText(double value);

// A time in ms as the log writes it ("%.3f").
std::string msText(double value);

// Text from outside as XML character data on one line: markup characters escaped, line breaks and tabs
// as blanks, and whatever XML cannot hold (control characters, bytes that are not UTF-8) as U+FFFD.
// At most maxChars characters; a longer text ends in an ellipsis.
std::string xmlText(const std::string& bytes, std::size_t maxChars = std::string::npos);

// The number of characters in UTF-8 text, a byte that is not UTF-8 counting as one.
std::size_t charCount(const std::string& text);

} // namespace chart
