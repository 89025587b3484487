#pragma once

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <string>

// One USB serial adapter in the fake tree. usbSerial: a ttyUSB port (a usb-serial port directory
// below the USB interface, which holds latency_timer on FTDI); otherwise the interface itself is the
// tty's device (cdc_acm).
struct FakeUsb
{
    std::string tty;
    std::string driver;
    bool usbSerial;
    std::string vid, pid, manufacturer, product, serial;
    std::string latency; // the attribute's text; empty: no such attribute
    std::string byId;    // name under dev/serial/by-id; empty: none
};

// A sysfs and /dev tree laid out in a temporary directory the way Linux lays them out: class/tty
// entries are links into devices/, each with its `dev` number and (for hardware) its `device` link.
class FakeTree
{
public:
    FakeTree() : sys(dir.path() + "/sys"), dev(dir.path() + "/dev")
    {
        std::filesystem::create_directories(sys + "/class/tty");
        std::filesystem::create_directories(dev + "/serial/by-id");
    }

    void file(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A relative link, as sysfs makes them.
    void link(const std::string& path, const std::string& target)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_symlink(
            std::filesystem::path(target).lexically_relative(std::filesystem::path(path).parent_path()),
            path);
    }

    // The tty's own directory below a device, its number, and its class entry; returns the directory.
    std::string ttyUnder(const std::string& deviceDir, const std::string& name, const std::string& number)
    {
        const std::string ttyDir =
            deviceDir.empty() ? sys + "/devices/virtual/tty/" + name : deviceDir + "/tty/" + name;
        file(ttyDir + "/dev", number + "\n");
        if (!deviceDir.empty())
            link(ttyDir + "/device", deviceDir);
        link(sys + "/class/tty/" + name, ttyDir);
        file(dev + "/" + name, "");
        return ttyDir;
    }

    void usb(const FakeUsb& a, const std::string& usbPort, const std::string& number)
    {
        const std::string usbDev = sys + "/devices/pci0000:00/0000:00:14.0/usb1/" + usbPort;
        const std::string iface = usbDev + "/" + usbPort + ":1.0";
        file(usbDev + "/idVendor", a.vid + "\n");
        file(usbDev + "/idProduct", a.pid + "\n");
        if (!a.manufacturer.empty())
            file(usbDev + "/manufacturer", a.manufacturer + "\n");
        if (!a.product.empty())
            file(usbDev + "/product", a.product + "\n");
        if (!a.serial.empty())
            file(usbDev + "/serial", a.serial + "\n");
        file(iface + "/bInterfaceNumber", "00\n");
        std::filesystem::create_directories(sys + "/bus/usb/drivers/" + a.driver);
        link(iface + "/driver", sys + "/bus/usb/drivers/" + a.driver);
        std::string portDir = iface;
        if (a.usbSerial)
        {
            portDir = iface + "/" + a.tty;
            std::filesystem::create_directories(sys + "/bus/usb-serial/drivers/" + a.driver);
            link(portDir + "/driver", sys + "/bus/usb-serial/drivers/" + a.driver);
        }
        if (!a.latency.empty())
            file(portDir + "/latency_timer", a.latency);
        ttyUnder(portDir, a.tty, number);
        if (!a.byId.empty())
            link(dev + "/serial/by-id/" + a.byId, dev + "/" + a.tty);
    }

    // A built-in UART as recent kernels show it: the serial core's "port" and "ctrl" devices between
    // the tty and the PnP device that the "serial" driver serves. type 0: a slot with no UART.
    void builtInUart(const std::string& name, const std::string& parent, const std::string& driver,
                     const std::string& type, const std::string& number)
    {
        const std::string ctrl = parent + "/" + std::filesystem::path(parent).filename().string() + ":0";
        const std::string port = ctrl + "/" + std::filesystem::path(ctrl).filename().string() + ".0";
        std::filesystem::create_directories(sys + "/bus/serial-base/drivers/ctrl");
        std::filesystem::create_directories(sys + "/bus/serial-base/drivers/port");
        std::filesystem::create_directories(sys + "/bus/pnp/drivers/" + driver);
        link(parent + "/driver", sys + "/bus/pnp/drivers/" + driver);
        for (const std::string& d : {ctrl, port})
        {
            std::filesystem::create_directories(d);
            link(d + "/subsystem", sys + "/bus/serial-base");
        }
        link(ctrl + "/driver", sys + "/bus/serial-base/drivers/ctrl");
        link(port + "/driver", sys + "/bus/serial-base/drivers/port");
        const std::string ttyDir = ttyUnder(port, name, number);
        file(ttyDir + "/type", type + "\n");
    }

    // The terminals the kernel's console goes to, as class/tty/console/active lists them ("tty0 ttyS2").
    void activeConsoles(const std::string& names) { file(sys + "/class/tty/console/active", names + "\n"); }
    // A built-in UART as kernels before the serial core's own devices show it (Debian 12's 6.1, seen in
    // scripts/driver-test's guest): the tty right below the device that its driver serves, a PnP device
    // ("pnp", driver "serial") or, for the empty slots, the "serial8250" platform device.
    void plainUart(const std::string& name, const std::string& deviceDir, const std::string& bus,
                   const std::string& driver, const std::string& type, const std::string& number)
    {
        std::filesystem::create_directories(deviceDir);
        std::filesystem::create_directories(sys + "/bus/" + bus + "/drivers/" + driver);
        if (!std::filesystem::is_symlink(deviceDir + "/driver"))
            link(deviceDir + "/driver", sys + "/bus/" + bus + "/drivers/" + driver);
        const std::string ttyDir = ttyUnder(deviceDir, name, number);
        file(ttyDir + "/type", type + "\n");
    }

    TempDir dir;
    const std::string sys;
    const std::string dev;
};
