#pragma once

#include <wx/string.h>

// Static numeric helpers shared with the configuration application.
class Math
{
public:
    Math() {}
    virtual ~Math() {}

    // Stores the low-order bytes of value in out, most significant first: 1, 2 or 3 bytes for those
    // counts, four bytes for every other count (0 and 4 to 255).
    static void packBigEndian(int value, char* out, unsigned char byteCount);
};
