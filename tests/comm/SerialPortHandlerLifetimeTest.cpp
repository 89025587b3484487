#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "serial/SerialPort.h"
#include "tests/serial/LineSettings.h"
#include "tests/support/PtyDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Tally
{
    int closes = 0;
    bool portDeleted = false;
    bool configDeleted = false;
};

class CountingPort : public SerialPort
{
public:
    explicit CountingPort(Tally& tally) : tally(tally) {}
    ~CountingPort() override { tally.portDeleted = true; }
    int close() override
    {
        ++tally.closes;
        return SerialPort::close();
    }

private:
    Tally& tally;
};

class CountingConfig : public SerialConfig
{
public:
    explicit CountingConfig(Tally& tally) : tally(tally) {}
    ~CountingConfig() override { tally.configDeleted = true; }

private:
    Tally& tally;
};

// A handler whose port object counts its closes and reports its deletion.
class CountingHandler : public SerialPortHandler
{
public:
    CountingHandler(SerialConfig* config, Tally& tally) : SerialPortHandler(config)
    {
        serialPort.reset(new CountingPort(tally));
    }
};

} // namespace

TEST(SerialPortHandlerLifetime, DestructionClosesOnceAndFreesPortAndSettings)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    for (bool openFirst : {false, true})
    {
        Tally tally;
        {
            auto* config = new CountingConfig(tally);
            config->setPortName(wxString(dev.path().c_str(), wxConvLibc));
            CountingHandler handler(config, tally);
            if (openFirst)
            {
                ASSERT_TRUE(handler.open());
            }
        }
        EXPECT_EQ(tally.closes, 1) << openFirst;
        EXPECT_TRUE(tally.portDeleted) << openFirst;
        EXPECT_TRUE(tally.configDeleted) << openFirst;
    }
}

TEST(SerialPortHandlerLifetime, DestructionOfAnOpenHandlerReleasesTheDevice)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    {
        auto* config = new SerialConfig();
        config->setPortName(wxString(dev.path().c_str(), wxConvLibc));
        SerialPortHandler handler(config);
        ASSERT_TRUE(handler.open());
    }
    // The device can be opened again at once by the next handler.
    auto* config = new SerialConfig();
    config->setPortName(wxString(dev.path().c_str(), wxConvLibc));
    SerialPortHandler next(config);
    EXPECT_TRUE(next.open());
}

// A run that ends early (bad input, a port that reports only errors) leaves the closing to the
// handler's destructor; the device gets its settings back all the same.
TEST(SerialPortHandlerLifetime, DestructionOfAnOpenHandlerGivesTheDeviceItsSettingsBack)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ASSERT_TRUE(setInteractiveSettings(dev.path()));
    termios before;
    ASSERT_TRUE(dev.lineSettings(before));
    {
        auto* config = new SerialConfig();
        config->setPortName(wxString(dev.path().c_str(), wxConvLibc));
        config->setBaudRate(57600);
        SerialPortHandler handler(config);
        ASSERT_TRUE(handler.open());
        ASSERT_EQ(dev.lineSpeed(), 57600);
    }
    termios after;
    ASSERT_TRUE(dev.lineSettings(after));
    EXPECT_TRUE(sameSettings(before, after));
}

TEST(SerialPortHandlerLifetime, AHandlerWithoutSettingsCannotOpenAndStillGoesAwayCleanly)
{
    SerialPortHandler handler(nullptr);
    EXPECT_FALSE(handler.open());
    EXPECT_EQ(handler.getBaudRate(), 0);
    // A handler whose settings have no port name yet cannot open either.
    SerialPortHandler unnamed(new SerialConfig());
    EXPECT_FALSE(unnamed.open());
}
