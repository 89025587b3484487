#include "chart/LogFields.h"

#include <charconv>
#include <cmath>

namespace runlog
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "hh:mm:ss: ", as the log's stream target writes it.
bool isStamped(const std::string& line)
{
    if (line.size() < 10)
        return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!isDigit(line[i]))
            return false;
    return line[2] == ':' && line[5] == ':' && line[8] == ':' && line[9] == ' ';
}

// Plain decimal digits that fit 32 bits (as the program writes them: no sign, no blanks).
bool parseCount(const std::string& text, uint32_t& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text)
    {
        if (!isDigit(c))
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Whether text is all decimal digits (of any length), to tell "too large" from "not a number".
bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// A number of the table as the program writes it: decimal digits without leading zeros.
bool isTableNumber(const std::string& text)
{
    return allDigits(text) && (text.size() == 1 || text[0] != '0');
}

std::string quoted(const std::string& text)
{
    // Enough to recognise the line; a binary or huge line is not repeated whole.
    const std::size_t shown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    if (text.size() > shown)
        out += "...";
    return out + "\"";
}

// A decimal without exponent, finite and not negative.
bool readFixed(const std::string& text, std::optional<double>& into)
{
    double value = 0.0;
    const char* last = text.data() + text.size();
    const std::from_chars_result parsed = std::from_chars(text.data(), last, value, std::chars_format::fixed);
    if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(value) || value < 0.0)
        return false;
    into = value;
    return true;
}

bool readFixedIn(const std::string& text, const std::string& unit, std::optional<double>& into)
{
    if (text.size() <= unit.size() || text.compare(text.size() - unit.size(), unit.size(), unit) != 0)
        return false;
    return readFixed(text.substr(0, text.size() - unit.size()), into);
}

// The field's value when the message is "\t" + name + ": " + value on one line.
std::optional<std::string> fieldOf(const LogMessage& message, const std::string& name)
{
    const std::string prefix = "\t" + name + ": ";
    if (message.lines.size() != 1 || message.lines[0].rfind(prefix, 0) != 0)
        return std::nullopt;
    return message.lines[0].substr(prefix.size());
}

} // namespace runlog
