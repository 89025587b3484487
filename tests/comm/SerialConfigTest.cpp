#include "comm/SerialConfig.h"
#include "comm/UnicodeHelper.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Switches the character-type locale for one test and restores it afterwards.
class CtypeLocale
{
public:
    explicit CtypeLocale(const char* name) : previous(setlocale(LC_CTYPE, nullptr))
    {
        ok = setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { setlocale(LC_CTYPE, previous.c_str()); }
    bool ok = false;

private:
    std::string previous;
};

std::string bytesOf(const wxString& text)
{
    char* bytes = UnicodeHelper::toByteString(text);
    EXPECT_NE(bytes, nullptr);
    std::string copy = bytes != nullptr ? bytes : "<null>";
    free(bytes);
    return copy;
}

} // namespace

TEST(SerialConfig, StartsEmptyAndStoresTheRateUnchanged)
{
    SerialConfig config;
    EXPECT_TRUE(config.getPortName().empty());
    EXPECT_EQ(config.getPortNameBytes(), nullptr);
    EXPECT_EQ(config.getBaudRate(), 0);
    for (int rate : {19200, 0, -5, 123456789})
    {
        config.setBaudRate(rate);
        EXPECT_EQ(config.getBaudRate(), rate);
    }
}

TEST(SerialConfig, KeepsOnlyTheLatestNamesByteCopy)
{
    SerialConfig config;
    config.setPortName(wxT("/dev/ttyUSB0"));
    const char* first = config.getPortNameBytes();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "/dev/ttyUSB0");
    // The first copy must be released here; the sanitizer build reports it as a leak otherwise.
    config.setPortName(wxT("COM3 "));
    EXPECT_EQ(config.getPortName(), wxT("COM3 "));
    EXPECT_STREQ(config.getPortNameBytes(), "COM3 ");
}

// The same bytes in every locale: a port name typed in UTF-8 (or in bytes that are no UTF-8 at all)
// reaches the system unchanged, and reads as the characters typed.
TEST(UnicodeHelper, ByteStringsSurviveTheRoundTripInEveryLocale)
{
    const std::string names[] = {"/dev/ttyACM0", "",
                                 "/dev/serial/by-id/usb-Gr\xC3\xBC\xC3\x9F"
                                 "e",
                                 "/tmp/\xE9t\xE9", "/tmp/\xC3\xB6\xFF\x80 %s"};
    for (const char* locale : {"C", "C.UTF-8"})
    {
        CtypeLocale switched(locale);
        if (!switched.ok)
            continue;
        for (const std::string& name : names)
            EXPECT_EQ(bytesOf(UnicodeHelper::fromByteString(name.c_str())), name) << locale << " " << name;
        EXPECT_EQ(bytesOf(wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                             "e")),
                  "Gr\xC3\xBC\xC3\x9F"
                  "e")
            << locale;
        EXPECT_EQ(UnicodeHelper::fromByteString("d\xC3\xB6r"), wxString::FromUTF8("d\xC3\xB6r")) << locale;
    }
    EXPECT_EQ(UnicodeHelper::fromByteString(nullptr), wxString());
}
