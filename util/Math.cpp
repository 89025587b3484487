#include "util/Math.h"

void Math::packBigEndian(int value, char* out, unsigned char byteCount)
{
    const unsigned int bits = static_cast<unsigned int>(value);
    const unsigned int bytes = (byteCount >= 1 && byteCount <= 3) ? byteCount : 4;
    for (unsigned int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((bits >> (8 * (bytes - 1 - i))) & 0xFFu);
}
