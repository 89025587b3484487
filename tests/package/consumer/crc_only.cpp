// The numeric helpers without the rest: CRC-16 (0xA001, from 0xFFFF) over "123456789", Modbus's check value.
#include "util/Math.h"

int main()
{
    unsigned short crc = 0xFFFF;
    for (const char* p = "123456789"; *p != '\0'; ++p)
        crc = Math::crc16UpdateA001(crc, static_cast<unsigned char>(*p));
    return crc == 0x4B37 ? 0 : 1;
}
