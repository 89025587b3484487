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

TEST(UnicodeHelper, ConvertsInTheLocaleAndNeverGivesNull)
{
    {
        CtypeLocale c("C");
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(bytesOf(wxT("/dev/ttyACM0")), "/dev/ttyACM0");
        EXPECT_EQ(bytesOf(wxT("")), "");
        // The C locale cannot represent these characters: an empty string, not a null pointer.
        EXPECT_EQ(bytesOf(wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                             "e")),
                  "");
    }
    CtypeLocale utf8("C.UTF-8");
    if (!utf8.ok)
        GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    EXPECT_EQ(bytesOf(wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                         "e")),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
}
