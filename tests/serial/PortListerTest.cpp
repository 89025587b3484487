#include "serial/PortInfo.h"
#include "serial/PortLister.h"
#include "tests/serial/FakeSysTree.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

// Field-by-field output, so a failed comparison shows which field differs.
void PrintTo(const PortInfo& p, std::ostream* os)
{
    *os << "{device=" << p.device << " byId=" << p.byId << " driver=" << p.driver << " ids=" << p.vendorId
        << ":" << p.productId << " manufacturer=" << p.manufacturer << " product=" << p.product
        << " serial=" << p.serialNumber << " latency=" << p.latencyTimerMs << " at " << p.latencyTimerPath
        << "}";
}

bool operator==(const PortInfo& a, const PortInfo& b)
{
    return a.device == b.device && a.byId == b.byId && a.driver == b.driver && a.vendorId == b.vendorId &&
           a.productId == b.productId && a.manufacturer == b.manufacturer && a.product == b.product &&
           a.serialNumber == b.serialNumber && a.latencyTimerMs == b.latencyTimerMs &&
           a.latencyTimerPath == b.latencyTimerPath;
}

namespace
{

const std::string ftdiById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// The usual mix: two FTDI adapters (16 ms and 1 ms), a CP210x and a CH341 (no latency timer), a CDC ACM
// board, a built-in UART with an empty slot beside it, a built-in UART that is the machine's console (as
// with console=ttyS2 on the kernel's command line), and terminals with no device behind them.
void layOutUsualPorts(FakeTree& t)
{
    t.usb({"ttyUSB0", "ftdi_sio", true, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", "16\n",
           ftdiById},
          "1-2", "188:0");
    t.usb({"ttyUSB1", "ftdi_sio", true, "0403", "6015", "FTDI", "FT230X Basic UART", "DK0AB1CD", "1\n",
           "usb-FTDI_FT230X_Basic_UART_DK0AB1CD-if00-port0"},
          "1-3", "188:1");
    t.usb({"ttyUSB10", "cp210x", true, "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller",
           "0001", "", "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"},
          "1-4", "188:10");
    t.usb({"ttyUSB2", "ch341", true, "1a86", "7523", "", "USB Serial", "", "", ""}, "1-5", "188:2");
    t.usb({"ttyACM0", "cdc_acm", false, "2341", "0043", "Arduino (www.arduino.cc)", "",
           "85736323838351F0E1C1", "", "usb-Arduino__www.arduino.cc__0043_85736323838351F0E1C1-if00"},
          "1-6", "166:0");
    t.builtInUart("ttyS0", t.sys + "/devices/pnp0/00:00", "serial", "4", "4:64");
    t.builtInUart("ttyS1", t.sys + "/devices/platform/serial8250", "serial8250", "0", "4:65");
    t.ttyUnder("", "ptmx", "5:2");
    t.builtInUart("ttyS2", t.sys + "/devices/pnp0/00:02", "serial", "4", "4:66");
    t.ttyUnder("", "console", "5:1");
    t.activeConsoles("tty0 ttyS2");
    t.ttyUnder("", "tty0", "4:0");
}

PortInfo usbPort(const FakeTree& t, const std::string& tty, const std::string& byId,
                 const std::string& driver, const std::string& vid, const std::string& pid,
                 const std::string& manufacturer, const std::string& product, const std::string& serial,
                 int latency)
{
    PortInfo p;
    p.device = t.dev + "/" + tty;
    p.byId = byId.empty() ? "" : t.dev + "/serial/by-id/" + byId;
    p.driver = driver;
    p.vendorId = vid;
    p.productId = pid;
    p.manufacturer = manufacturer;
    p.product = product;
    p.serialNumber = serial;
    p.latencyTimerMs = latency;
    if (latency >= 0)
        p.latencyTimerPath = t.sys + "/class/tty/" + tty + "/device/latency_timer";
    return p;
}

std::vector<PortInfo> usualPorts(const FakeTree& t)
{
    PortInfo uart;
    uart.device = t.dev + "/ttyS0";
    uart.driver = "serial";
    return {
        usbPort(t, "ttyACM0", "usb-Arduino__www.arduino.cc__0043_85736323838351F0E1C1-if00", "cdc_acm",
                "2341", "0043", "Arduino (www.arduino.cc)", "", "85736323838351F0E1C1", -1),
        uart,
        usbPort(t, "ttyUSB0", ftdiById, "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                16),
        usbPort(t, "ttyUSB1", "usb-FTDI_FT230X_Basic_UART_DK0AB1CD-if00-port0", "ftdi_sio", "0403", "6015",
                "FTDI", "FT230X Basic UART", "DK0AB1CD", 1),
        usbPort(t, "ttyUSB2", "", "ch341", "1a86", "7523", "", "USB Serial", "", -1),
        usbPort(t, "ttyUSB10", "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
                "cp210x", "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001", -1),
    };
}

} // namespace

TEST(PortLister, ListsHardwarePortsInNaturalOrderWithTheirAdapters)
{
    FakeTree t;
    layOutUsualPorts(t);
    EXPECT_EQ(PortLister(t.sys, t.dev).list(), usualPorts(t));
}

TEST(PortLister, FindsNothingWhereThereIsNoTree)
{
    TempDir empty;
    EXPECT_TRUE(PortLister(empty.path() + "/sys", empty.path() + "/dev").list().empty());
    PortInfo info;
    EXPECT_FALSE(PortLister(empty.path() + "/sys", empty.path() + "/dev").describe("/dev/null", info));
}

// A tree with faults: each port must still be listed, with what can be read, and the walk must end.
TEST(PortLister, ToleratesABrokenTree)
{
    FakeTree t;
    const std::string longName(300, 'x');
    // Ids in capitals and padded attributes; a name with spaces, non-ASCII and markup; no serial.
    t.usb({"ttyUSB0", "ftdi_sio", true, "0403", "6001", "  Caf\xc3\xa9 <&> \"Ltd\"", longName, "",
           "16 \r\n\n", ""},
          "1-2", "188:0");
    t.file(t.sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-2/idVendor", "0A5C\r\n");
    // Non-numeric latency timer; ids that are not four hex digits; manufacturer file unreadable (a FIFO).
    t.usb({"ttyUSB1", "ftdi_sio", true, "40", "xyz1", "", "", "", "abc\n", ""}, "1-3", "188:1");
    ASSERT_EQ(::mkfifo((t.sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-3/manufacturer").c_str(), 0600), 0);
    // A port whose driver link loops (the driver of its USB interface stands in), and whose USB device
    // lost every attribute but the ids.
    t.usb({"ttyUSB2", "pl2303", true, "067b", "2303", "", "", "", "", ""}, "1-4", "188:2");
    const std::string portDir = t.sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB2";
    fs::remove(portDir + "/driver");
    fs::create_symlink("driver", portDir + "/driver");
    // Device links that dangle or loop.
    const std::string danglingDir = t.ttyUnder(t.sys + "/devices/platform/gone", "ttyACM0", "166:0");
    fs::remove(danglingDir + "/device");
    fs::create_symlink("../../../nowhere", danglingDir + "/device");
    const std::string loopDir = t.ttyUnder(t.sys + "/devices/loop", "ttyACM1", "166:1");
    fs::remove(loopDir + "/device");
    fs::create_symlink("device", loopDir + "/device");
    // A name with a space; a by-id link that loops, and one that dangles.
    t.ttyUnder(t.sys + "/devices/platform/odd", "tty odd", "240:0");
    fs::create_symlink("loop", t.dev + "/serial/by-id/loop");
    fs::create_symlink("../../nothing-here", t.dev + "/serial/by-id/dangling");
    // An entry that is a plain file, and a class/tty that holds a link to itself.
    t.file(t.sys + "/class/tty/stray", "");
    fs::create_symlink(".", t.sys + "/class/tty/self");

    // Only trailing white space goes: leading blanks are the device's own.
    const PortInfo ftdi =
        usbPort(t, "ttyUSB0", "", "ftdi_sio", "0a5c", "6001", "  Caf\xc3\xa9 <&> \"Ltd\"", longName, "", 16);
    PortInfo odd = usbPort(t, "ttyUSB1", "", "ftdi_sio", "", "", "", "", "", -1);
    odd.latencyTimerPath = t.sys + "/class/tty/ttyUSB1/device/latency_timer";
    PortInfo loopedDriver = usbPort(t, "ttyUSB2", "", "pl2303", "067b", "2303", "", "", "", -1);
    PortInfo dangling;
    dangling.device = t.dev + "/ttyACM0";
    PortInfo looped;
    looped.device = t.dev + "/ttyACM1";
    PortInfo spaced;
    spaced.device = t.dev + "/tty odd";
    const std::vector<PortInfo> expected = {spaced, dangling, looped, ftdi, odd, loopedDriver};
    EXPECT_EQ(PortLister(t.sys, t.dev).list(), expected);
}

TEST(PortLister, WarnsOnlyForUsbAdaptersThatHoldBytesLongerThanOneMillisecond)
{
    FakeTree t;
    layOutUsualPorts(t);
    std::vector<std::string> warned;
    for (const PortInfo& p : PortLister(t.sys, t.dev).list())
        if (needsLatencyWarning(p))
            warned.push_back(p.device);
    EXPECT_EQ(warned, std::vector<std::string>{t.dev + "/ttyUSB0"});

    PortInfo builtIn; // a latency timer but not on USB: not an adapter to advise about
    builtIn.latencyTimerMs = 16;
    EXPECT_FALSE(needsLatencyWarning(builtIn));
}

// The ports as the kernel's own drivers showed them in scripts/driver-test's guest (Debian 12's kernel
// under QEMU): UARTs right below their PnP device with the empty slots below the serial8250 platform
// device, an FTDI adapter whose latency timer reads 0, a USB gadget's modem without a serial number,
// and the gadget's own port, which has no device behind it.
TEST(PortLister, ListsThePortsAsTheKernelsOwnDriversShowThem)
{
    FakeTree t;
    t.plainUart("ttyS1", t.sys + "/devices/pnp0/00:00", "pnp", "serial", "4", "4:65");
    t.plainUart("ttyS2", t.sys + "/devices/platform/serial8250", "platform", "serial8250", "0", "4:66");
    t.plainUart("ttyS3", t.sys + "/devices/platform/serial8250", "platform", "serial8250", "0", "4:67");
    t.usb({"ttyUSB0", "ftdi_sio", true, "0403", "6001", "QEMU", "QEMU USB SERIAL", "1-0000:00:02.0-1", "0\n",
           ""},
          "1-1", "188:0");
    t.usb({"ttyACM0", "cdc_acm", false, "0525", "a4a7", "Linux 6.1.0-58-amd64 with dummy_udc",
           "Gadget Serial v2.4", "", "", ""},
          "3-1", "166:0");
    t.ttyUnder("", "ttyGS0", "243:0");

    PortInfo uart;
    uart.device = t.dev + "/ttyS1";
    uart.driver = "serial";
    const std::vector<PortInfo> expected = {
        usbPort(t, "ttyACM0", "", "cdc_acm", "0525", "a4a7", "Linux 6.1.0-58-amd64 with dummy_udc",
                "Gadget Serial v2.4", "", -1),
        uart,
        usbPort(t, "ttyUSB0", "", "ftdi_sio", "0403", "6001", "QEMU", "QEMU USB SERIAL", "1-0000:00:02.0-1",
                0),
    };
    const std::vector<PortInfo> ports = PortLister(t.sys, t.dev).list();
    EXPECT_EQ(ports, expected);
    // A timer of 0 ms holds nothing back.
    for (const PortInfo& p : ports)
        EXPECT_FALSE(needsLatencyWarning(p)) << p.device;
}

// describe() matches by device number, so the fake FTDI entry gets a real pseudo-terminal's number and
// the fake /dev node becomes a link to that pseudo-terminal.
class PortListerDescribe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        struct stat st;
        ASSERT_EQ(::stat(pty.path().c_str(), &st), 0);
        const std::string number =
            std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        layOutUsualPorts(t);
        t.file(t.sys + "/class/tty/ttyUSB0/dev", number + "\n");
        fs::remove(t.dev + "/ttyUSB0");
        fs::create_symlink(pty.path(), t.dev + "/ttyUSB0");
        fs::create_symlink(t.dev + "/serial/by-id/" + ftdiById, t.dir.path() + "/mylink");
        // /dev/ptmx is a real device whose number the fake tree gives to a terminal with no device.
        ASSERT_EQ(::stat("/dev/ptmx", &st), 0);
        t.file(t.sys + "/class/tty/ptmx/dev",
               std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n");
        // The console's UART gets a pseudo-terminal's number too: a port by every other sign.
        ASSERT_EQ(::stat(consolePty.path().c_str(), &st), 0);
        t.file(t.sys + "/class/tty/ttyS2/dev",
               std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n");
    }

    PtyDevice pty;
    PtyDevice otherPty;
    PtyDevice consolePty;
    FakeTree t;
};

TEST_F(PortListerDescribe, FindsTheAdapterBehindAnyNameOfItsDevice)
{
    const PortInfo ftdi = usualPorts(t)[2];
    ASSERT_EQ(ftdi.device, t.dev + "/ttyUSB0");
    const PortLister lister(t.sys, t.dev);
    for (const std::string& path :
         {pty.path(), t.dev + "/ttyUSB0", t.dev + "/serial/by-id/" + ftdiById, t.dir.path() + "/mylink"})
    {
        SCOPED_TRACE(path);
        PortInfo info;
        EXPECT_TRUE(lister.describe(path, info));
        EXPECT_EQ(info, ftdi);
    }
}

TEST_F(PortListerDescribe, AnythingElseIsNotAKnownPort)
{
    const PortLister lister(t.sys, t.dev);
    for (const std::string& path :
         {std::string("/dev/null"), otherPty.path(), consolePty.path(), std::string("/dev/ptmx"),
          t.dev + "/ttyUSB10", t.dir.path() + "/missing", t.dir.path(), std::string()})
    {
        SCOPED_TRACE(path);
        PortInfo info;
        info.device = "stale";
        EXPECT_FALSE(lister.describe(path, info));
        EXPECT_EQ(info, PortInfo());
    }
}

TEST(PortInfoText, OneAlignedLinePerPortWithDashesForWhatIsUnknown)
{
    PortInfo ftdi;
    ftdi.device = "/dev/ttyUSB0";
    ftdi.byId = "/dev/serial/by-id/usb-FTDI_X-if00-port0";
    ftdi.driver = "ftdi_sio";
    ftdi.vendorId = "0403";
    ftdi.productId = "6001";
    ftdi.manufacturer = "Caf\xc3\xa9";
    ftdi.product = "FT232R\tUART";
    ftdi.serialNumber = "A1";
    ftdi.latencyTimerMs = 16;
    ftdi.latencyTimerPath = "/sys/class/tty/ttyUSB0/device/latency_timer";
    PortInfo uart;
    uart.device = "/dev/ttyAMA0";
    uart.driver = "serial";
    PortInfo unreadable = uart;
    unreadable.device = "/dev/ttyUSB1";
    unreadable.latencyTimerPath = "/sys/class/tty/ttyUSB1/device/latency_timer";

    // clang-format off
    EXPECT_EQ(formatPortTable({ftdi, uart, unreadable}),
              "DEVICE        BY-ID                  DRIVER    VID:PID    MANUFACTURER  PRODUCT      SERIAL  LATENCY\n"
              "/dev/ttyUSB0  usb-FTDI_X-if00-port0  ftdi_sio  0403:6001  Caf\xc3\xa9          FT232R?UART  A1      16 ms\n"
              "/dev/ttyAMA0  -                      serial    -          -             -            -       -\n"
              "/dev/ttyUSB1  -                      serial    -          -             -            -       ?\n");
    // clang-format on
    EXPECT_EQ(formatPortTable({}), "No serial ports found.\n");
}
