#include "serial/PortLister.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Linux: the ports are the entries of <sys>/class/tty that have a device behind them. Each entry's
// `device` link leads to the port's device directory; the USB device that holds the adapter's ids and
// strings is one of its parents. Every walk here is bounded, and nothing but sysfs attributes and
// links is ever opened.

namespace fs = std::filesystem;

namespace
{

// sysfs attributes are at most a page.
const std::size_t maxAttributeBytes = 4096;
// From a port's device directory up to its USB device: two steps in real trees (port, interface,
// device); the bound only stops a broken tree.
const int maxParentSteps = 8;
// Serial-core devices between a built-in UART's port and the device its driver serves: two in real trees.
const int maxSerialBaseSteps = 4;
// Symlink hops followed from a /dev/serial/by-id name: one in real trees.
const int maxLinkHops = 8;

std::string trimRight(std::string text)
{
    const std::string::size_type end = text.find_last_not_of(std::string(" \t\r\n\v\f\0", 7));
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// A small attribute file's text without trailing white space; empty when it is missing, unreadable or
// not a regular file (a FIFO or a device in a broken tree must neither block nor be opened).
std::string readAttribute(const fs::path& file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        char buffer[512];
        while (text.size() < maxAttributeBytes)
        {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (text.size() > maxAttributeBytes)
        text.resize(maxAttributeBytes);
    return trimRight(text);
}

bool isRegularFile(const fs::path& file)
{
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name of the directory a link leads to ("ftdi_sio" for a driver link); empty when it is no link
// or leads nowhere (dangling, or a loop).
std::string linkedName(const fs::path& link)
{
    struct stat st;
    std::error_code error;
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::string();
    const fs::path target = fs::canonical(link, error);
    if (error)
        return std::string();
    return target.filename().string();
}

// Decimal digits only, at most maxValue.
bool parseDecimal(const std::string& text, uint64_t maxValue, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (maxValue - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// "188:0" as the kernel writes a device number.
bool parseDeviceNumber(const std::string& text, unsigned& major, unsigned& minor)
{
    const std::string::size_type colon = text.find(':');
    uint64_t a = 0;
    uint64_t b = 0;
    if (colon == std::string::npos || !parseDecimal(text.substr(0, colon), UINT32_MAX, a) ||
        !parseDecimal(text.substr(colon + 1), UINT32_MAX, b))
        return false;
    major = static_cast<unsigned>(a);
    minor = static_cast<unsigned>(b);
    return true;
}

// Four hexadecimal digits, lower-cased; empty for anything else.
std::string usbId(const std::string& text)
{
    if (text.size() != 4)
        return std::string();
    std::string id;
    for (char c : text)
    {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::string();
        id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return id;
}

bool isUnder(const fs::path& dir, const fs::path& root)
{
    const std::string d = dir.string();
    const std::string r = root.string();
    return d.size() > r.size() && d.compare(0, r.size(), r) == 0 && (r.back() == '/' || d[r.size()] == '/');
}

// The driver that serves the port. Built-in UARTs on recent kernels sit below serial-core devices
// (subsystem "serial-base", drivers "port" and "ctrl") that say nothing about the hardware: the driver
// is that of the device above them. A USB port whose own directory has no driver link takes that of its
// USB interface.
std::string driverOf(fs::path dir)
{
    for (int step = 0; step < maxSerialBaseSteps && linkedName(dir / "subsystem") == "serial-base"; ++step)
        dir = dir.parent_path();
    std::string driver = linkedName(dir / "driver");
    const fs::path parent = dir.parent_path();
    if (driver.empty() && isRegularFile(parent / "bInterfaceNumber"))
        driver = linkedName(parent / "driver");
    return driver;
}

// Every name under <dev>/serial/by-id, keyed by each place its chain of links passes through (as a
// normalised path, never resolved through the file system), so that a port finds its name whatever
// its device node itself is. In name order, so the first name wins when several lead to one port.
std::map<std::string, std::string> byIdNames(const std::string& devRoot)
{
    std::map<std::string, std::string> names;
    const fs::path dir = fs::path(devRoot) / "serial" / "by-id";
    std::vector<fs::path> links;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        links.push_back(it->path());
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links)
    {
        fs::path at = link;
        for (int hop = 0; hop < maxLinkHops; ++hop)
        {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(at, linkError);
            if (linkError)
                break;
            at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
            names.emplace(at.string(), link.string());
        }
    }
    return names;
}

std::string devicePathOf(const std::string& devRoot, const std::string& name)
{
    // sysfs writes a '/' in a device name as '!' (e.g. a device in a subdirectory of /dev).
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '!', '/');
    return (fs::path(devRoot) / relative).lexically_normal().string();
}

// An entry of class/tty is a port when there is a device behind it and, for built-in UART slots, the
// serial core found a UART there (its "type" is 0, "unknown", for a slot that is only a placeholder).
bool isPort(const fs::path& entry)
{
    struct stat st;
    if (::lstat((entry / "device").c_str(), &st) != 0)
        return false;
    return readAttribute(entry / "type") != "0";
}

PortInfo describeEntry(const fs::path& entry, const std::string& sysRoot, const std::string& devRoot,
                       const fs::path& canonicalSys, const std::map<std::string, std::string>& byId)
{
    PortInfo info;
    const std::string name = entry.filename().string();
    info.device = devicePathOf(devRoot, name);
    const auto found = byId.find(info.device);
    if (found != byId.end())
        info.byId = found->second;

    std::error_code error;
    const fs::path device = fs::canonical(entry / "device", error);
    if (error)
        return info; // a dangling link or a loop: nothing more to learn
    info.driver = driverOf(device);

    if (isRegularFile(device / "latency_timer"))
    {
        info.latencyTimerPath =
            (fs::path(sysRoot) / "class" / "tty" / name / "device" / "latency_timer").string();
        uint64_t ms = 0;
        if (parseDecimal(readAttribute(device / "latency_timer"), 1000000, ms))
            info.latencyTimerMs = static_cast<int>(ms);
    }

    fs::path dir = device;
    for (int step = 0; step <= maxParentSteps && isUnder(dir, canonicalSys); ++step, dir = dir.parent_path())
    {
        if (!isRegularFile(dir / "idVendor"))
            continue;
        info.vendorId = usbId(readAttribute(dir / "idVendor"));
        info.productId = usbId(readAttribute(dir / "idProduct"));
        info.manufacturer = readAttribute(dir / "manufacturer");
        info.product = readAttribute(dir / "product");
        info.serialNumber = readAttribute(dir / "serial");
        break;
    }
    return info;
}

std::vector<fs::path> ttyEntries(const std::string& sysRoot)
{
    std::vector<fs::path> entries;
    std::error_code error;
    const fs::path dir = fs::path(sysRoot) / "class" / "tty";
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// The terminals the kernel writes its console to (console=ttyS0 on the kernel's command line): a user who
// picked one would open the machine's own console, so they are never offered or described as ports.
std::set<std::string> activeConsoles(const std::string& sysRoot)
{
    std::istringstream names(readAttribute(fs::path(sysRoot) / "class" / "tty" / "console" / "active"));
    std::set<std::string> consoles;
    for (std::string name; names >> name;)
        consoles.insert(name);
    return consoles;
}

fs::path canonicalOrSelf(const std::string& path)
{
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? fs::path(path).lexically_normal() : canonical;
}

} // namespace

PortLister::PortLister(std::string sysRoot, std::string devRoot)
    : sysRoot(std::move(sysRoot)), devRoot(std::move(devRoot))
{
}

std::vector<PortInfo> PortLister::list() const
{
    const std::map<std::string, std::string> byId = byIdNames(devRoot);
    const fs::path canonicalSys = canonicalOrSelf(sysRoot);
    const std::set<std::string> consoles = activeConsoles(sysRoot);
    std::vector<PortInfo> ports;
    for (const fs::path& entry : ttyEntries(sysRoot))
        if (isPort(entry) && consoles.count(entry.filename().string()) == 0)
            ports.push_back(describeEntry(entry, sysRoot, devRoot, canonicalSys, byId));
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.device, b.device); });
    return ports;
}

bool PortLister::describe(const std::string& path, PortInfo& info) const
{
    info = PortInfo();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned wantMajor = major(st.st_rdev);
    const unsigned wantMinor = minor(st.st_rdev);
    for (const fs::path& entry : ttyEntries(sysRoot))
    {
        unsigned entryMajor = 0;
        unsigned entryMinor = 0;
        if (!parseDeviceNumber(readAttribute(entry / "dev"), entryMajor, entryMinor) ||
            entryMajor != wantMajor || entryMinor != wantMinor)
            continue;
        if (!isPort(entry) || activeConsoles(sysRoot).count(entry.filename().string()) != 0)
            return false;
        info = describeEntry(entry, sysRoot, devRoot, canonicalOrSelf(sysRoot), byIdNames(devRoot));
        return true;
    }
    return false;
}

std::string PortLister::latencyTimerFix(const PortInfo& port)
{
    // The echo is undone by the next plug-in; the example rule (packaging/, installed as documentation)
    // is the fix that lasts.
    return "echo 1 | sudo tee " + port.latencyTimerPath +
           " (until the adapter is plugged in again; to set it at every plug-in, copy the example udev rule "
           "60-serialtest-ftdi-latency.rules from /usr/share/doc/serialtest/examples/ (packaging/ in the "
           "sources) to /etc/udev/rules.d/)";
}

std::string PortLister::portsPresentHint(const std::vector<PortInfo>& present)
{
    if (present.empty())
        return "no serial port is present; plug the adapter in, then serialtest --list shows it";
    std::string names;
    for (const PortInfo& port : present)
        names += (names.empty() ? "" : ", ") + port.device;
    return "serial ports present: " + names + "; serialtest --list shows the adapter behind each";
}
