/*
 * Turns bytes into hex text by table look-up, high digit first.
 */
#include "util/HexText.h"

char hexDigit(unsigned value, HexCase letters)
{
    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    return (letters == HexCase::Upper ? upper : lower)[value & 0x0F];
}

std::string hexText(const std::string& bytes, HexCase letters)
{
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const unsigned char b : bytes)
    {
        hex.push_back(hexDigit(b >> 4, letters));
        // hexDigit masks off the high half: 0xA7 gives A, then 7.
        hex.push_back(hexDigit(b, letters));
    }
    return hex;
}
