/*
 * Turns numbers and foreign text into strings that can go into SVG markup. The number functions
 * write through std::to_chars into a stack buffer and fall back to a fixed text when the value
 * doesn't fit. xmlText and charCount both step through the bytes with nextUtf8Char, so they count
 * characters in the same way.
 */
#include "chart/SvgText.h"
#include "util/Utf8.h"

#include <charconv>
#include <cstdint>

namespace chart
{

std::string num(double value)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (r.ec != std::errc())
        return "0";
    std::string text(buffer, r.ptr);
    // Only a text with a decimal point is trimmed, which leaves inf and nan alone: 12.50 becomes
    // 12.5, and 3.00 loses its zeros and then the point.
    if (text.find('.') != std::string::npos)
    {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    // Rounding can leave a signed zero: -0.001 is written -0.00 and trimmed to -0.
    return text == "-0" ? "0" : text;
}

// The rate as the log writes it ("%.1f"), independent of the locale.
std::string rateText(double value)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

std::string xmlText(const std::string& bytes, std::size_t maxChars)
{
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < bytes.size();)
    {
        // Tested before the next character is read, so a text of exactly maxChars ends without an
        // ellipsis. A character written as an escape counts once and is never cut in two.
        if (chars == maxChars)
        {
            out += "\xe2\x80\xa6";
            break;
        }
        uint32_t c = nextUtf8Char(bytes, i);
        ++chars;
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        else if (c < 0x20 || c == 0xfffe || c == 0xffff)
            c = 0xfffd;
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            appendUtf8(out, c);
        }
    }
    return out;
}

// A time in ms as the log writes it ("%.3f"), independent of the locale.
std::string msText(double value)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

std::size_t charCount(const std::string& text)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        nextUtf8Char(text, i);
        ++chars;
    }
    return chars;
}

} // namespace chart
