#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-8 for the program's 8-bit text where it goes into documents that must be UTF-8 (the JSON result,
// the stall chart). Header only, so that the chart, which links nothing of wxWidgets, can use it too.

// The character at bytes[i], advancing i past it; 0xfffd for a byte that does not start a well-formed
// UTF-8 sequence, which then counts as one character of one byte. A well-formed U+FFFD advances i by 3.
inline uint32_t nextUtf8Char(const std::string& bytes, std::size_t& i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
    {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    uint32_t c = 0;
    uint32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, c = lead & 0x1f, least = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, c = lead & 0x0f, least = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, c = lead & 0x07, least = 0x10000;
    bool wellFormed = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; wellFormed && k < length; ++k)
    {
        wellFormed = (byte(i + k) & 0xc0) == 0x80;
        c = (c << 6) | (byte(i + k) & 0x3f);
    }
    if (!wellFormed || c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
    {
        ++i;
        return 0xfffd;
    }
    i += length;
    return c;
}

// Appends the UTF-8 bytes of character c (at most 0x10ffff).
inline void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else
    {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}
