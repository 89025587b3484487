// Byte, hex, big-endian, rounding, CRC and dump helpers of Math.
#include "util/Math.h"
#include "util/HexText.h"

#include <wx/arrimpl.cpp>

#include <cmath>
#include <cstddef>

WX_DEFINE_OBJARRAY(ArrayOfDoubles);

void Math::packBigEndian(int value, char* out, unsigned char byteCount)
{
    const unsigned int bits = static_cast<unsigned int>(value);
    const unsigned int bytes = (byteCount >= 1 && byteCount <= 3) ? byteCount : 4;
    for (unsigned int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((bits >> (8 * (bytes - 1 - i))) & 0xFFu);
}

int32_t Math::unpackBigEndian(const unsigned char* bytes, unsigned char byteCount)
{
    const unsigned int count = (byteCount >= 1 && byteCount <= 3) ? byteCount : 4;
    // Unsigned arithmetic: shifting 0x80 into the sign bit of an int is undefined.
    uint32_t bits = 0;
    for (unsigned int i = 0; i < count; ++i)
        bits = (bits << 8) | bytes[i];
    return static_cast<int32_t>(bits);
}

unsigned char Math::hexDigitValue(unsigned char code)
{
    if (code >= '0' && code <= '9')
        return static_cast<unsigned char>(code - '0');
    if (code >= 'A' && code <= 'F')
        return static_cast<unsigned char>(code - 'A' + 10);
    if (code >= 'a' && code <= 'f')
        return static_cast<unsigned char>(code - 'a' + 10);
    return 255;
}

int Math::intPow(int base, int exponent)
{
    // Square and multiply modulo 2^32: the same product as multiplying exponent times, without a
    // billion-step loop for a large exponent and without signed overflow.
    uint32_t result = 1;
    uint32_t factor = static_cast<uint32_t>(base);
    uint32_t remaining = exponent > 0 ? static_cast<uint32_t>(exponent) : 0;
    while (remaining != 0)
    {
        if (remaining & 1u)
            result *= factor;
        factor *= factor;
        remaining >>= 1;
    }
    return static_cast<int>(result);
}

uint32_t Math::hexToUInt(const wxString& text)
{
    const size_t n = text.length() < 8 ? text.length() : 8;
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const wxUniChar::value_type code = text[i].GetValue();
        // Checked before narrowing: U+0131 would otherwise pass as the digit '1'.
        if (code > 0xFF)
            return 0;
        const unsigned char digit = hexDigitValue(static_cast<unsigned char>(code));
        if (digit == 255)
            return 0;
        // Unsigned: a top digit of 8 or more times 16^7 does not fit an int.
        sum += digit * static_cast<uint32_t>(intPow(16, static_cast<int>(n - 1 - i)));
    }
    return sum;
}

wxString Math::bytesToHex(const unsigned char* bytes, int count)
{
    wxString text;
    if (count <= 0)
        return text;
    text.reserve(3 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        text += wxT(' ');
        text += hexDigit(bytes[i] >> 4, HexCase::Upper);
        text += hexDigit(bytes[i], HexCase::Upper);
    }
    return text;
}

double Math::round(double value)
{
    if (!std::isfinite(value))
        return value;
    const double ceiling = std::ceil(value);
    // "ceiling - value > 0.5" taken exactly: ceiling - 0.5 is exact for every ceiling below 2^52, and
    // above that every value is an integer. Forming ceiling - value instead rounds 1 - x for x just
    // below 0.5 up to exactly 0.5 and gives 1.
    return value < ceiling - 0.5 ? std::floor(value) : ceiling;
}

unsigned short Math::crc16Update1021(unsigned short crc, unsigned char byte)
{
    unsigned int reg = crc ^ (static_cast<unsigned int>(byte) << 8);
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 0x8000u) ? ((reg << 1) ^ 0x1021u) : (reg << 1);
    return static_cast<unsigned short>(reg & 0xFFFFu);
}

unsigned short Math::crc16UpdateA001(unsigned short crc, unsigned char byte)
{
    unsigned int reg = crc ^ byte;
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & 1u) ? ((reg >> 1) ^ 0xA001u) : (reg >> 1);
    return static_cast<unsigned short>(reg);
}

wxString Math::doublesToString(const double* values, unsigned count)
{
    wxString text;
    for (unsigned i = 0; i < count; ++i)
        text += wxString::Format(wxT("[%2i] = %12f "), i, values[i]);
    return text;
}
