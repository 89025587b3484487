// The latency-timer warning of a run: present exactly when the port is a USB adapter that holds bytes
// longer than 1 ms. The run is real, on a pseudo-terminal whose device number the fake sysfs tree gives
// to an adapter.
#include "app/run/ProgressLine.h"
#include "app/run/RunLog.h"
#include "app/run/SerialTestRun.h"
#include "serial/PortLister.h"
#include "tests/serial/FakeSysTree.h"
#include "tests/support/LoggedRun.h"
#include "tests/support/PtyDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{
std::string deviceNumber(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "";
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

struct AdapterCase
{
    const char* name;
    FakeUsb adapter;
    bool warned;
};

// One answered request on the device, the adapter looked up in the lister's tree. The device answers from
// a thread started in the child that runs the program's part: a process must not fork while a thread of
// its own may hold a lock (the allocator's, say), or the child can wait on it for ever.
LoggedRun runOneRequest(PtyDevice& device, const PortLister& lister)
{
    TestParams params;
    params.port = device.path();
    params.sampleCount = 1;
    params.realtimeCommand = "D";
    params.realtimeLength = 4;
    params.readByteTimeout = 500;
    return runLogged(
        [&]
        {
            EXPECT_TRUE(device.startDevice("D", "abcd", 0));
            RunSettings settings;
            RunLog runLog;
            settings.listeners = {&runLog};
            settings.ports = &lister;
            runSerialTest(params, settings);
            device.stopDevice();
        });
}

// The run on a pseudo-terminal whose number the tree gives to the case's adapter.
LoggedRun runOnAdapter(const AdapterCase& c)
{
    PtyDevice device;
    FakeTree tree;
    tree.usb(c.adapter, "1-2", deviceNumber(device.path()));
    return runOneRequest(device, PortLister(tree.sys, tree.dev));
}
} // namespace

TEST(AdapterWarningTest, WarnsOnlyForAUsbAdapterWithALatencyTimerAboveOneMillisecond)
{
    const AdapterCase cases[] = {
        {"FTDI at 16 ms",
         {"ttyUSB0", "ftdi_sio", true, "0403", "6001", "FTDI", "FT232R USB UART", "A5", "16\n", ""},
         true},
        {"FTDI at 1 ms",
         {"ttyUSB0", "ftdi_sio", true, "0403", "6001", "FTDI", "FT232R USB UART", "A5", "1\n", ""},
         false},
        {"CP210x",
         {"ttyUSB0", "cp210x", true, "10c4", "ea60", "Silicon Labs", "CP2102", "0001", "", ""},
         false},
        {"CDC ACM", {"ttyACM0", "cdc_acm", false, "2341", "0043", "Arduino", "", "8573", "", ""}, false},
    };
    for (const AdapterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LoggedRun run = runOnAdapter(c);
        ASSERT_EQ(run.exitCode, 0);
        const auto warning = std::find_if(run.fileLines.begin(), run.fileLines.end(),
                                          [](const std::string& line)
                                          { return line.find("latency timer") != std::string::npos; });
        EXPECT_EQ(warning != run.fileLines.end(), c.warned);
        if (c.warned)
        {
            // Right after the port opened, a warning with the value, its effect and how to set 1 ms.
            ASSERT_GE(run.fileLines.size(), 2u);
            EXPECT_EQ(run.fileLines[0].rfind("Open serial port: ", 0), 0u);
            EXPECT_EQ(warning, run.fileLines.begin() + 1);
            EXPECT_NE(warning->find("Warning: "), std::string::npos) << *warning;
            EXPECT_NE(warning->find("latency timer of 16 ms"), std::string::npos) << *warning;
            EXPECT_NE(warning->find("Set it to 1 ms: echo 1 | sudo tee "), std::string::npos) << *warning;
            EXPECT_NE(warning->find("/class/tty/ttyUSB0/device/latency_timer"), std::string::npos)
                << *warning;
            // ... and the fix that lasts: the installed example rule, where it goes.
            EXPECT_NE(warning->find("udev rule 60-serialtest-ftdi-latency.rules from "
                                    "/usr/share/doc/serialtest/examples/"),
                      std::string::npos)
                << *warning;
        }
    }
}

// A port no adapter stands behind (a bare pseudo-terminal) gets no extra line: the log is as it was.
TEST(AdapterWarningTest, APortWithNoAdapterAddsNothing)
{
    PtyDevice device;
    FakeTree tree;
    const LoggedRun run = runOneRequest(device, PortLister(tree.sys, tree.dev));
    ASSERT_GE(run.fileLines.size(), 2u);
    EXPECT_EQ(run.fileLines[0], "Open serial port: " + device.path());
    EXPECT_EQ(run.fileLines[1], "runSerialTest clear serial buff read: 0");
}
