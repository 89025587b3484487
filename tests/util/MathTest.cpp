/*
 * Pins down the Math helpers by comparing them with exact expected results, mostly from tables of
 * edge cases that one loop per test walks through. Text results pass through str first, so that
 * they compare as plain UTF-8 strings. Where a table is not enough, a test derives the expectation
 * itself: from the digit ranges, from a bit mask, or by packing a value and unpacking it again.
 * The tests share no state and can run in any order.
 */
#include "util/Math.h"

#include <wx/string.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace
{

// The std::string copies the characters before the buffer that utf8_str may return goes away at
// the end of the statement.
std::string str(const wxString& s)
{
    return std::string(s.utf8_str());
}

TEST(MathHexDigitValue, EveryCodeMatchesTheDigitSets)
{
    // All 256 codes: the three digit ranges and nothing else, including the neighbours of each range.
    for (int code = 0; code < 256; ++code)
    {
        // 255 marks a code that is no digit; it cannot be mistaken for a digit value, which ends
        // at 15.
        int expected = 255;
        if (code >= '0' && code <= '9')
            expected = code - '0';
        else if (code >= 'A' && code <= 'F')
            expected = code - 'A' + 10;
        else if (code >= 'a' && code <= 'f')
            expected = code - 'a' + 10;
        EXPECT_EQ(Math::hexDigitValue(static_cast<unsigned char>(code)), expected) << "code " << code;
    }
}

TEST(MathIntPow, Table)
{
    struct Case
    {
        int base;
        int exponent;
        int expected;
    };
    // A negative exponent gives 1, just like exponent 0. 16^7 is 2^28 and still fits an int, while
    // 16^8 is 2^32 and wraps to 0. 3^21 is 10460353203, which leaves 1870418611 after taking off
    // 2^32 twice. The last two rows would take about two billion rounds if the power were built by
    // one multiplication per exponent step.
    const Case cases[] = {
        {16, 0, 1},
        {16, 7, 268435456},
        {2, -3, 1},
        {0, 0, 1},
        {-3, 3, -27},
        {10, 9, 1000000000},
        // Wraps modulo 2^32 instead of being undefined.
        {2, 31, static_cast<int>(0x80000000u)},
        {2, 32, 0},
        {16, 8, 0},
        {3, 21, static_cast<int>(10460353203ull & 0xFFFFFFFFull)},
        // A large exponent comes back at once.
        {1, 2147483647, 1},
        {-1, 2147483647, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::intPow(c.base, c.exponent), c.expected) << c.base << "^" << c.exponent;
}

TEST(MathHexToUInt, Table)
{
    struct Case
    {
        const wchar_t* text;
        uint32_t expected;
    };
    // Only the first eight characters count: "123456789" gives 0x12345678, and the Z in
    // "12345678Z" is not even looked at. A bad character among those eight turns the whole result
    // into 0, as in "1234567Z", so a caller cannot tell invalid text from a real "0".
    const Case cases[] = {
        {L"", 0},
        {L"FF", 255},
        {L"ff", 255},
        {L"1A2b", 6699},
        {L"0", 0},
        {L"7", 7},
        {L"FFFFFFFF", 4294967295u},
        {L"80000000", 0x80000000u},
        {L"F0000001", 0xF0000001u},
        {L"123456789", 305419896},
        {L"12345678Z", 305419896},
        {L"1234567Z", 0},
        {L"Z1234567", 0},
        {L"0x1F", 0},
        {L" 1F", 0},
        {L"1F ", 0},
        {L"-1", 0},
        {L"G", 0},
        {L"g1", 0},
        {L"00000010", 16},
        // Beyond the 8-bit range: U+0131 and U+0141 narrow to '1' and 'A' if checked too late.
        {L"\x0131", 0},
        {L"1\x0141", 0},
        {L"\x0130", 0},
        // One wchar_t on Linux, a surrogate pair where wchar_t has 16 bits (Windows).
        {L"\U0001F600", 0},
        // 8-bit but not digits.
        {L"\x00B9", 0},
        {L"\x00FF", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::hexToUInt(wxString(c.text)), c.expected) << str(wxString(c.text));
}

TEST(MathBytesToHex, Table)
{
    const unsigned char bytes[] = {0x00, 0x1F, 0xAB, 0xFF, 0x80, 0x09};
    struct Case
    {
        int count;
        const char* expected;
    };
    // Each byte becomes a space and two uppercase digits, so the text starts with a space and is
    // three characters per byte. Zero and negative counts give empty text. The smallest int is
    // written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {3, " 00 1F AB"}, {6, " 00 1F AB FF 80 09"}, {1, " 00"}, {0, ""}, {-1, ""}, {-2147483647 - 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(Math::bytesToHex(bytes, c.count)), c.expected) << "count " << c.count;
}

TEST(MathBytesToHex, ReadsExactlyCountBytes)
{
    // A buffer of exactly count bytes: any read beyond it shows under the sanitizers.
    for (int count = 1; count <= 4; ++count)
    {
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[count]);
        for (int i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(0xF0 + i);
        const std::string text = str(Math::bytesToHex(bytes.get(), count));
        EXPECT_EQ(text.size(), 3u * count);
        // The last byte is 0xF0 + count - 1, so count 4 must end in " F3". Starting at count 1
        // keeps size() - 3 from wrapping around.
        EXPECT_EQ(text.substr(text.size() - 3), " F" + std::to_string(count - 1));
    }
}

TEST(MathUnpackBigEndian, Table)
{
    const unsigned char ramp[] = {0x12, 0x34, 0x56, 0x78};
    const unsigned char ones[] = {0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char high[] = {0x80, 0x00, 0x00, 0x01};
    struct Case
    {
        const unsigned char* bytes;
        unsigned char count;
        int32_t expected;
    };
    // Counts 1 to 3 read that many bytes without extending the sign: three 0xFF bytes give
    // 16777215, not -1. Any other count, 0 included, reads four bytes, so the buffer must hold
    // four even then.
    const Case cases[] = {
        {ramp, 1, 0x12},         {ramp, 2, 0x1234},     {ramp, 3, 0x123456},
        {ramp, 4, 0x12345678},   {ramp, 0, 0x12345678}, {ramp, 5, 0x12345678},
        {ramp, 255, 0x12345678}, {ones, 1, 255},        {ones, 2, 65535},
        {ones, 3, 16777215},     {ones, 4, -1},         {high, 4, static_cast<int32_t>(0x80000001u)},
        {high, 1, 0x80},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::unpackBigEndian(c.bytes, c.count), c.expected) << "count " << int(c.count);
}

TEST(MathUnpackBigEndian, InvertsPackBigEndian)
{
    // Counts 1 to 3 give back the low bits zero-extended; every other count the value itself.
    const int values[] = {0, 1, -1, 0x12345678, -0x12345678, 0x7FFFFFFF, -2147483647 - 1, 0x00ABCDEF, 0x80};
    const unsigned char counts[] = {0, 1, 2, 3, 4, 5, 255};
    for (int value : values)
        for (unsigned char count : counts)
        {
            char packed[4] = {0, 0, 0, 0};
            Math::packBigEndian(value, packed, count);
            const int32_t unpacked =
                Math::unpackBigEndian(reinterpret_cast<const unsigned char*>(packed), count);
            const uint32_t bits = static_cast<uint32_t>(value);
            int32_t expected = value;
            // For count 2 the mask is 0xFFFF, so -0x12345678, with the bits 0xEDCBA988, comes back
            // as 0xA988. Count 4 must stay out of this branch, because shifting a 32-bit value by
            // 32 is undefined.
            if (count >= 1 && count <= 3)
                expected = static_cast<int32_t>(bits & ((1u << (8 * count)) - 1));
            EXPECT_EQ(unpacked, expected) << "value " << value << " count " << int(count);
        }
}

TEST(MathRound, Table)
{
    // The largest double below one half. Adding 0.5 to it rounds up to 1.0, so a plain floor(x +
    // 0.5) would wrongly give 1.
    const double belowHalf = std::nextafter(0.5, 0.0);
    ASSERT_EQ(belowHalf, 0.49999999999999994);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        double expected;
    };
    // Ties go towards positive infinity: 2.5 becomes 3, but -2.5 becomes -2. The sign of a zero
    // result is not checked, since 0.0 and -0.0 compare equal.
    const Case cases[] = {
        {2.4, 2},
        {2.5, 3},
        {2.6, 3},
        {-2.4, -2},
        {-2.5, -2},
        {-2.6, -3},
        {5.0, 5},
        {0.5, 1},
        {-0.5, 0},
        {1.5, 2},
        {-1.5, -1},
        {belowHalf, 0},
        {-belowHalf, 0},
        {std::nextafter(1.5, 0.0), 1},
        {std::nextafter(-1.5, 0.0), -1},
        {std::nextafter(-1.5, -2.0), -2},
        {std::nextafter(2.5, 3.0), 3},
        {std::nextafter(0.0, 1.0), 0},
        {0.0, 0},
        // At and beyond 2^52 every double is an integer and stays as it is.
        {4503599627370495.5, 4503599627370496.0},
        {4503599627370497.0, 4503599627370497.0},
        {9007199254740993.0, 9007199254740993.0},
        {-9007199254740992.0, -9007199254740992.0},
        {1e300, 1e300},
        {inf, inf},
        {-inf, -inf},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Math::round(c.value), c.expected) << std::hexfloat << c.value;
    // NaN differs even from itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(Math::round(std::numeric_limits<double>::quiet_NaN())));
}

// The caller's side: start value in, bytes one at a time, the register out.
template <typename Step> unsigned short checkValue(Step step, unsigned short start)
{
    const char* digits = "123456789";
    unsigned short crc = start;
    // Each step takes the register the previous one returned; the terminating zero is not fed in.
    for (const char* p = digits; *p != '\0'; ++p)
        crc = step(crc, static_cast<unsigned char>(*p));
    return crc;
}

TEST(MathCrc16, SingleStepsAndCheckValues)
{
    // With an empty register, the single 1 bit of 0x01 leaves last when the high bit goes first,
    // so the result is the polynomial itself. In the A001 form the low bit goes first, and the
    // later shifts turn the result into 0xC0C1.
    EXPECT_EQ(Math::crc16Update1021(0x0000, 0x01), 0x1021);
    EXPECT_EQ(Math::crc16Update1021(0xFFFF, 0x00), 0xE1F0);
    EXPECT_EQ(Math::crc16UpdateA001(0x0000, 0x01), 0xC0C1);
    EXPECT_EQ(Math::crc16UpdateA001(0xFFFF, 0x00), 0x40BF);

    // The same step function serves both start values, as the start belongs to the caller. These
    // are the well-known check values for "123456789".
    EXPECT_EQ(checkValue(Math::crc16Update1021, 0x0000), 0x31C3);
    EXPECT_EQ(checkValue(Math::crc16Update1021, 0xFFFF), 0x29B1);
    EXPECT_EQ(checkValue(Math::crc16UpdateA001, 0x0000), 0xBB3D);
    EXPECT_EQ(checkValue(Math::crc16UpdateA001, 0xFFFF), 0x4B37);
}

TEST(MathDoublesToString, Table)
{
    const double values[] = {1.5, -2.25};
    // An entry is 20 characters: the index padded to two places, the number padded to twelve with
    // six decimals, and a trailing space.
    EXPECT_EQ(str(Math::doublesToString(values, 2)), "[ 0] =     1.500000 [ 1] =    -2.250000 ");
    EXPECT_EQ(str(Math::doublesToString(values, 0)), "");
    EXPECT_EQ(str(Math::doublesToString(values, 1)).size(), 20u);

    // Wider numbers widen their fields instead of being cut.
    const double wide[] = {123456789.125, -1e-7};
    EXPECT_EQ(str(Math::doublesToString(wide, 2)), "[ 0] = 123456789.125000 [ 1] =    -0.000000 ");
}

TEST(MathDoublesToString, IndexWidensAtOneHundred)
{
    double values[101];
    for (int i = 0; i < 101; ++i)
        values[i] = i * 0.5;
    const std::string text = str(Math::doublesToString(values, 101));
    // Entries 0 to 99 take 20 characters each; index 100 needs a third digit, so the last entry
    // takes 21 and starts at offset 2000.
    EXPECT_EQ(text.size(), 100u * 20 + 21);
    EXPECT_EQ(text.substr(99 * 20, 20), "[99] =    49.500000 ");
    EXPECT_EQ(text.substr(100 * 20), "[100] =    50.000000 ");
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

} // namespace
