// Names that open a device, not a file: on Windows the serial ports as users type them and the reserved
// device names; on POSIX there are none (a device there is a path under /dev, opened as a file).
#include "platform/DeviceName.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct NameCase
{
    const char* name;
    bool device;     // isDeviceName
    bool nullDevice; // isNullDevice
    const char* com; // comPortName
};

#ifdef _WIN32
const NameCase cases[] = {
    {"COM5", true, false, "COM5"},
    {"com5", true, false, "COM5"},
    {"COM5:", true, false, "COM5"},
    {"\\\\.\\COM5", true, false, "COM5"},
    {"\\\\.\\com12", true, false, "COM12"},
    {"COM123", true, false, "COM123"},
    {"COM", false, false, ""},
    {"COM0", true, false, ""},
    {"COM05", false, false, ""},
    {" COM5", false, false, ""},
    {"COM 5", false, false, ""},
    {"COM5x", false, false, ""},
    {"COM6.json", true, false, ""},
    {"CON", true, false, ""},
    {"con.json", true, false, ""},
    {"C:\\Users\\ana\\prn.txt", true, false, ""},
    {"aux", true, false, ""},
    {"LPT1", true, false, ""},
    {"lpt9:", true, false, ""},
    {"conin$", true, false, ""},
    {"CON .svg", true, false, ""},
    {"NUL", true, true, ""},
    {"nul:", true, true, ""},
    {"nul.json", true, false, ""},
    {"\\\\.\\CNCA0", true, false, ""},
    {"result.json", false, false, ""},
    {"console.json", false, false, ""},
    {"C:\\com\\result.json", false, false, ""},
    {"LPT10", false, false, ""},
    // Superscript one to three, in UTF-8: devices, as their digits are; other superscripts are not.
    {"COM\xC2\xB9", true, false, ""},
    {"com\xC2\xB2.json", true, false, ""},
    {"C:\\logs\\LPT\xC2\xB3", true, false, ""},
    {"lpt\xC2\xB9:", true, false, ""},
    {"COM\xE2\x81\xB4", false, false, ""},
    {"COM\xC2\xB9x", false, false, ""},
    {"-", false, false, ""},
    {"C:", false, false, ""},
};
#else
const NameCase cases[] = {
    {"COM5", false, false, ""}, {"/dev/ttyUSB0", false, false, ""}, {"con.json", false, false, ""},
    {"NUL", false, false, ""},  {"/dev/null", false, false, ""},
};
#endif
} // namespace

TEST(DeviceNameTest, DevicesAndComPortsByTheirNames)
{
    for (const NameCase& c : cases)
    {
        EXPECT_EQ(isDeviceName(c.name), c.device) << c.name;
        EXPECT_EQ(isNullDevice(c.name), c.nullDevice) << c.name;
        EXPECT_EQ(comPortName(c.name), c.com) << c.name;
    }
}
