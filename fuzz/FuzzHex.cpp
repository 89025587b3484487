// Fuzzes the hex and byte helpers of Math: hexToUInt on texts of any code points, bytesToHex on any
// bytes, unpackBigEndian on buffers of exactly the size its byte count selects, each checked against
// what it promises.
#include "util/Math.h"

#include <wx/string.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

int digitOf(uint32_t code)
{
    if (code >= '0' && code <= '9')
        return static_cast<int>(code - '0');
    if (code >= 'A' && code <= 'F')
        return static_cast<int>(code - 'A' + 10);
    if (code >= 'a' && code <= 'f')
        return static_cast<int>(code - 'a' + 10);
    return -1;
}

// Up to eight characters read as hex, or 0 when one of them is not a hex digit.
uint32_t referenceHex(const std::vector<uint32_t>& codes)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < codes.size() && i < 8; ++i)
    {
        const int d = digitOf(codes[i]);
        if (d < 0)
            return 0;
        sum = sum * 16 + static_cast<uint64_t>(d);
    }
    return static_cast<uint32_t>(sum);
}

void fuzzHexToUInt(const uint8_t* data, size_t size)
{
    // First byte chooses the reading: one byte per character, or three bytes per code point (the
    // Unicode range, surrogates left out since a wide string cannot hold them on every platform).
    if (size == 0)
        return;
    std::vector<uint32_t> codes;
    if (data[0] & 1)
    {
        for (size_t i = 1; i + 2 < size; i += 3)
        {
            uint32_t code = (uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2]) % 0x110000u;
            if (code >= 0xD800 && code <= 0xDFFF)
                code -= 0x800;
            // Often close to a digit's code plus a multiple of 256, the case that narrowing would pass.
            if (data[0] & 2)
                code = (code & 0xFF00u) | (0x30u + (code & 0x3Fu));
            codes.push_back(code);
        }
    }
    else
    {
        for (size_t i = 1; i < size; ++i)
            codes.push_back(data[i]);
    }
    wxString text;
    for (uint32_t code : codes)
        text += wxUniChar(code);
    check(text.length() == codes.size());
    check(Math::hexToUInt(text) == referenceHex(codes));
}

void fuzzBytesToHex(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past count bytes is caught by the address sanitizer.
    std::vector<unsigned char> bytes(data, data + size);
    const int count = static_cast<int>(size);
    const wxString text = Math::bytesToHex(bytes.data(), count);
    check(text.length() == 3 * size);
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i)
    {
        check(text[3 * i] == wxT(' '));
        check(text[3 * i + 1] == wxUniChar(digits[bytes[i] >> 4]));
        check(text[3 * i + 2] == wxUniChar(digits[bytes[i] & 0x0F]));
        // Each pair reads back as its byte.
        check(Math::hexToUInt(text.Mid(3 * i + 1, 2)) == bytes[i]);
    }
    // A count of 0 or less gives nothing and reads nothing.
    const int negative = -static_cast<int>(size % 1000);
    check(Math::bytesToHex(nullptr, negative).empty());
}

void fuzzUnpackBigEndian(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const unsigned char count = data[0];
    const size_t needed = (count >= 1 && count <= 3) ? count : 4;
    if (size < 1 + needed)
        return;
    std::vector<unsigned char> bytes(data + 1, data + 1 + needed);
    uint32_t expected = 0;
    for (size_t i = 0; i < needed; ++i)
        expected = expected << 8 | bytes[i];
    const int32_t value = Math::unpackBigEndian(bytes.data(), count);
    check(static_cast<uint32_t>(value) == expected);

    // Packing it again with the same count gives the same bytes back.
    char packed[4] = {0, 0, 0, 0};
    Math::packBigEndian(value, packed, count);
    check(std::memcmp(packed, bytes.data(), needed) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzHexToUInt(data, size);
    fuzzBytesToHex(data, size);
    fuzzUnpackBigEndian(data, size);
    return 0;
}
