#pragma once

#include "util/Point2D.h"

#include <wx/dynarray.h>
#include <wx/string.h>

#include <cstdint>

// An axis of a table: one separately allocated double per element.
WX_DECLARE_OBJARRAY(double, ArrayOfDoubles);

// Static numeric helpers shared with the configuration application. None keeps state between calls;
// failures are results (255, 0, false), never exceptions.
class Math
{
public:
    Math() {}
    virtual ~Math() {}

    // Stores the low-order bytes of value in out, most significant first: 1, 2 or 3 bytes for those
    // counts, four bytes for every other count (0 and 4 to 255).
    static void packBigEndian(int value, char* out, unsigned char byteCount);
    // Reads what packBigEndian writes, with the same choice of byte count: counts 1 to 3 give the bytes
    // zero-extended, every other count all 32 bits (negative when the first byte is 0x80 or more).
    // Reads four bytes for counts 0 and 4 to 255.
    static int32_t unpackBigEndian(const unsigned char* bytes, unsigned char byteCount);

    // The value 0-15 of a hex digit ('0'-'9', 'A'-'F', 'a'-'f'), 255 for any other code.
    static unsigned char hexDigitValue(unsigned char code);
    // base to the power exponent; 1 for an exponent of 0 or less; wraps modulo 2^32.
    static int intPow(int base, int exponent);
    // The first eight characters (at most) read as a hex number, most significant digit first; 0 for
    // an empty text or when any of them is not a hex digit.
    static uint32_t hexToUInt(const wxString& text);
    // " %02X" for each of the first count bytes; empty for a count of 0 or less.
    static wxString bytesToHex(const unsigned char* bytes, int count);

    // The nearest integer, halfway values toward positive infinity; NaN and infinities unchanged.
    static double round(double value);

    // One byte of the CRC-16 with polynomial 0x1021, most significant bit first, no reflection.
    static unsigned short crc16Update1021(unsigned short crc, unsigned char byte);
    // One byte of the reflected CRC-16 with polynomial 0x8005 (0xA001 reversed), least significant bit
    // first. Neither step applies a start value or a final XOR: the caller holds the register.
    static unsigned short crc16UpdateA001(unsigned short crc, unsigned char byte);

    // "[%2i] = %12f " for each of the first count values, on one line.
    static wxString doublesToString(const double* values, unsigned count);

    // Re-grids the table (rows by Y, X fastest; oldX count x oldY count values) onto the new axes by
    // bilinear interpolation and writes the new table (newX count x newY count values) over it. table
    // must hold the larger of the two sizes. Values outside an old axis take that axis's first point.
    // Returns false when a value cannot be computed (positions from that one on keep their old values)
    // or when an old axis has no points (table unchanged). Logs one line per new row.
    static bool resample2D(const ArrayOfDoubles& oldX, const ArrayOfDoubles& oldY, const ArrayOfDoubles& newX,
                           const ArrayOfDoubles& newY, double* table);

    // The point at angle degrees (from positive x toward negative y) and radius from the centre.
    static Point2D rotatePoint(double angle, double radius, double centreX, double centreY);
};
