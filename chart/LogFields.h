#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The pieces of a serialtest log as its reader takes them apart: messages, their stamps and fields, and
// numbers as the program writes them.
namespace runlog
{

// One log message: the text after the stamp on its first line, and the unstamped lines after it.
struct LogMessage
{
    std::size_t line = 0; // 1-based line of the stamped line
    std::vector<std::string> lines;
};

bool isDigit(char c);

// "hh:mm:ss: ", as the log's stream target writes it.
bool isStamped(const std::string& line);

// Plain decimal digits that fit 32 bits (as the program writes them: no sign, no blanks).
bool parseCount(const std::string& text, uint32_t& value);

// Whether text is all decimal digits (of any length), to tell "too large" from "not a number".
bool allDigits(const std::string& text);

// A number of the table as the program writes it: decimal digits without leading zeros.
bool isTableNumber(const std::string& text);

// A line as a message repeats it: enough to recognise it, a binary or huge line not repeated whole.
std::string quoted(const std::string& text);

// A decimal without exponent, finite and not negative.
bool readFixed(const std::string& text, std::optional<double>& into);

// The same followed by its unit (" ms", " Hz").
bool readFixedIn(const std::string& text, const std::string& unit, std::optional<double>& into);

// The field's value when the message is "\t" + name + ": " + value on one line.
std::optional<std::string> fieldOf(const LogMessage& message, const std::string& name);

} // namespace runlog
