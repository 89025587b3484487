#pragma once

#include <string>
#include <vector>

// What the system tells about one serial port and the adapter behind it. Every field that could not be
// found is empty (text) or -1 (numbers); nothing here is ever a failure. Texts are the bytes the
// system gave, with trailing white space removed; they may be any bytes (non-ASCII, control characters).
struct PortInfo
{
    // The device to open, e.g. "/dev/ttyUSB0".
    std::string device;
    // The stable name under /dev/serial/by-id that points to the device, e.g.
    // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"; empty when there is none.
    std::string byId;
    // The kernel driver that serves the port: "ftdi_sio", "cp210x", "ch341", "pl2303", "cdc_acm",
    // "serial" (a built-in UART found through PnP), "serial8250", ...
    std::string driver;
    // USB ids as four lower-case hexadecimal digits each ("0403", "6001"); empty when the port is not on
    // USB or the ids could not be read.
    std::string vendorId;
    std::string productId;
    // The USB device's own strings.
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    // The adapter's latency timer in milliseconds (how long it holds received bytes before passing them
    // on), -1 when the adapter has none or its value could not be read.
    int latencyTimerMs = -1;
    // The file that holds the latency timer, e.g. "/sys/class/tty/ttyUSB0/device/latency_timer"; empty
    // when the adapter has none. Set even when its value could not be read.
    std::string latencyTimerPath;

    bool isUsb() const { return !vendorId.empty() && !productId.empty(); }
};

// The order of device names in a port list: runs of digits compare by value (ttyUSB2 before ttyUSB10,
// COM2 before COM10); equal values fall back to the plain text.
bool naturalLess(const std::string& a, const std::string& b);

// True when the port is a USB adapter whose latency timer holds received bytes longer than 1 ms, which
// slows every answer: the case for advising to set it to 1 ms.
bool needsLatencyWarning(const PortInfo& port);

// The ports for people: a header and one aligned line per port with device, by-id name, driver,
// vid:pid, manufacturer, product, serial number and latency timer ("-" for what is unknown), each line
// ending in '\n'. Control characters in the system's texts are shown as '?'. With no ports: a line that
// says so.
std::string formatPortTable(const std::vector<PortInfo>& ports);
