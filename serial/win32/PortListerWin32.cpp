// Windows: the ports are the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver
// fills while its device is present: the value's name is the kernel's device object (\Device\Serial0 for
// a built-in UART, \Device\VCP0 for FTDI's driver, \Device\Silabser0 for CP210x, \Device\USBSER000 for a
// CDC ACM modem), its data the COM name to open. The adapter behind a COM name is the device of the
// registry's device tree (HKLM\SYSTEM\CurrentControlSet\Enum\<enumerator>\<device id>\<instance>) whose
// "Device Parameters" key has that PortName: FTDI's driver keeps its ports under
// FTDIBUS\VID_0403+PID_6001+<serial>\0000, with the LatencyTimer beside the PortName; other adapters are
// under USB\VID_xxxx&PID_xxxx\<instance>. Plain registry reads, which Wine serves from the entries a test
// writes as well as Windows does. The roots of the Linux lister mean nothing here.
#include "serial/PortLister.h"
#include "platform/DeviceName.h"
#include "platform/win32/WideText.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <utility>
#include <vector>
#include <windows.h>

namespace
{

const wchar_t serialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const wchar_t enumKey[] = L"SYSTEM\\CurrentControlSet\\Enum";
// Longer texts are no real value: left empty.
const DWORD maxTextChars = 1024;
// Keys opened in the device tree: real machines have a few thousand; the bound only stops a broken tree.
const unsigned maxKeysVisited = 100000;
// A latency timer is one byte in FTDI's chips; a larger number is not the adapter's.
const DWORD maxLatencyTimerMs = 255;

class RegistryKey
{
public:
    RegistryKey(HKEY parent, const std::wstring& path)
    {
        if (parent == nullptr ||
            ::RegOpenKeyExW(parent, path.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &key) !=
                ERROR_SUCCESS)
            key = nullptr;
    }
    ~RegistryKey()
    {
        if (key != nullptr)
            ::RegCloseKey(key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY get() const { return key; }
    explicit operator bool() const { return key != nullptr; }

    // The name of the subkey at index; false at the end or on an error.
    bool subkey(DWORD index, std::wstring& name) const
    {
        wchar_t buffer[256];
        DWORD length = sizeof buffer / sizeof buffer[0];
        if (::RegEnumKeyExW(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        name.assign(buffer, std::min<DWORD>(length, sizeof buffer / sizeof buffer[0]));
        return true;
    }

private:
    HKEY key = nullptr;
};

std::wstring trimRight(std::wstring text)
{
    const std::wstring::size_type end = text.find_last_not_of(L" \t\r\n\v\f");
    text.erase(end == std::wstring::npos ? 0 : end + 1);
    return text;
}

// The strings of a text value: REG_SZ and REG_EXPAND_SZ give one, REG_MULTI_SZ its list. The data need
// not end in a NUL, may have an odd number of bytes, or be too long for the buffer (then: nothing).
std::vector<std::wstring> readTexts(HKEY key, const wchar_t* name)
{
    std::vector<std::wstring> texts;
    if (key == nullptr)
        return texts;
    std::vector<wchar_t> data(maxTextChars + 1, L'\0');
    DWORD type = 0;
    DWORD bytes = maxTextChars * sizeof(wchar_t);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ))
        return texts;
    const std::size_t chars = std::min<std::size_t>(bytes / sizeof(wchar_t), maxTextChars);
    std::size_t start = 0;
    while (start < chars)
    {
        std::size_t end = start;
        while (end < chars && data[end] != L'\0')
            ++end;
        if (end == start)
            break; // the empty string that ends a list, or an empty value
        texts.push_back(std::wstring(data.data() + start, end - start));
        if (type != REG_MULTI_SZ)
            break;
        start = end + 1;
    }
    return texts;
}

std::wstring readText(HKEY key, const wchar_t* name)
{
    const std::vector<std::wstring> texts = readTexts(key, name);
    return texts.empty() ? std::wstring() : trimRight(texts.front());
}

// Windows keeps the texts that its drivers' setup files give as "@oem5.inf,%ftdi%;FTDI": the text
// after the last ';' is what Device Manager shows. Without it there is nothing to show.
std::wstring shownText(const std::wstring& text)
{
    if (text.empty() || text[0] != L'@')
        return text;
    const std::wstring::size_type semicolon = text.rfind(L';');
    return semicolon == std::wstring::npos ? std::wstring() : text.substr(semicolon + 1);
}

bool valueExists(HKEY key, const wchar_t* name)
{
    return key != nullptr &&
           ::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// A REG_DWORD of exactly four bytes.
bool readDword(HKEY key, const wchar_t* name, DWORD& value)
{
    DWORD type = 0;
    DWORD bytes = sizeof value;
    DWORD data = 0;
    if (key == nullptr ||
        ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof data)
        return false;
    value = data;
    return true;
}

// COM names compare in any case ("com5" is COM5), ASCII letters only: the names are ASCII.
std::wstring upperAscii(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

bool startsWithNoCase(const std::wstring& text, std::wstring::size_type at, const std::wstring& prefix)
{
    return text.size() >= at + prefix.size() && upperAscii(text.substr(at, prefix.size())) == prefix;
}

// Four hexadecimal digits after "VID_" (or "PID_") anywhere in a device id or hardware id, lower-cased.
std::string usbIdAfter(const std::wstring& id, const std::wstring& tag)
{
    for (std::wstring::size_type at = 0; at + tag.size() + 4 <= id.size(); ++at)
    {
        if (!startsWithNoCase(id, at, tag))
            continue;
        std::string hex;
        for (std::wstring::size_type k = at + tag.size(); k < at + tag.size() + 4; ++k)
        {
            const wchar_t c = id[k];
            if (c >= L'0' && c <= L'9')
                hex.push_back(static_cast<char>(c));
            else if ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))
                hex.push_back(static_cast<char>((c | 0x20) & 0x7f));
            else
                break;
        }
        // Exactly four: "VID_04031" is no id.
        const std::wstring::size_type after = at + tag.size() + 4;
        const bool ends = after == id.size() || !std::iswxdigit(static_cast<std::wint_t>(id[after]));
        if (hex.size() == 4 && ends)
            return hex;
    }
    return std::string();
}

// A device of the tree: where it is, and whether it is there now (Windows gives a present device's key a
// volatile Control subkey; an unplugged adapter's key stays without one).
struct ClaimingDevice
{
    std::wstring enumerator;
    std::wstring deviceId;
    std::wstring instance;
    bool present = false;
};

// For each COM name wanted (upper case), the device of the tree that claims it in its PortName: the first
// one present, or the first one found when none is present.
std::map<std::wstring, ClaimingDevice> claimingDevices(const std::set<std::wstring>& wanted)
{
    std::map<std::wstring, ClaimingDevice> found;
    const RegistryKey root(HKEY_LOCAL_MACHINE, enumKey);
    if (!root || wanted.empty())
        return found;
    unsigned visited = 0;
    std::wstring enumerator;
    for (DWORD e = 0; ++visited < maxKeysVisited && root.subkey(e, enumerator); ++e)
    {
        const RegistryKey enumeratorKey(root.get(), enumerator);
        std::wstring deviceId;
        for (DWORD d = 0; ++visited < maxKeysVisited && enumeratorKey && enumeratorKey.subkey(d, deviceId);
             ++d)
        {
            const RegistryKey deviceKey(enumeratorKey.get(), deviceId);
            std::wstring instance;
            for (DWORD i = 0; ++visited < maxKeysVisited && deviceKey && deviceKey.subkey(i, instance); ++i)
            {
                const RegistryKey instanceKey(deviceKey.get(), instance);
                const RegistryKey parameters(instanceKey.get(), L"Device Parameters");
                const std::wstring portName = upperAscii(readText(parameters.get(), L"PortName"));
                if (portName.empty() || wanted.find(portName) == wanted.end())
                    continue;
                const RegistryKey control(instanceKey.get(), L"Control");
                const bool present = static_cast<bool>(control);
                const auto known = found.find(portName);
                if (known == found.end() || (present && !known->second.present))
                    found[portName] = ClaimingDevice{enumerator, deviceId, instance, present};
            }
        }
    }
    return found;
}

// The serial number where the device id carries one: FTDI's driver puts it after the ids
// ("VID_0403+PID_6001+A50285BIA"); a USB device with a serial number of its own has it as its instance,
// while Windows makes up an instance with '&' in it for one without.
std::wstring serialNumberOf(const ClaimingDevice& device)
{
    const std::wstring& id = device.deviceId;
    const std::wstring::size_type plus = id.find(L'+');
    const std::wstring::size_type second = plus == std::wstring::npos ? plus : id.find(L'+', plus + 1);
    if (second != std::wstring::npos && startsWithNoCase(id, 0, L"VID_") &&
        id.find(L'&', second) == std::wstring::npos)
        return id.substr(second + 1);
    if (upperAscii(device.enumerator) == L"USB" && device.instance.find(L'&') == std::wstring::npos)
        return device.instance;
    return std::wstring();
}

void describeDevice(const ClaimingDevice& device, PortInfo& info)
{
    const std::wstring path =
        std::wstring(enumKey) + L"\\" + device.enumerator + L"\\" + device.deviceId + L"\\" + device.instance;
    const RegistryKey key(HKEY_LOCAL_MACHINE, path);
    const RegistryKey parameters(key.get(), L"Device Parameters");

    std::wstring name = shownText(readText(key.get(), L"FriendlyName"));
    if (name.empty())
        name = shownText(readText(key.get(), L"DeviceDesc"));
    info.product = utf8FromWide(trimRight(name));
    info.manufacturer = utf8FromWide(trimRight(shownText(readText(key.get(), L"Mfg"))));
    const std::wstring service = readText(key.get(), L"Service");
    if (!service.empty())
        info.driver = utf8FromWide(service);

    std::vector<std::wstring> ids = {device.deviceId};
    for (const std::wstring& hardwareId : readTexts(key.get(), L"HardwareID"))
        ids.push_back(hardwareId);
    for (const std::wstring& id : ids)
    {
        const std::string vendor = usbIdAfter(id, L"VID_");
        const std::string product = usbIdAfter(id, L"PID_");
        if (!vendor.empty() && !product.empty())
        {
            info.vendorId = vendor;
            info.productId = product;
            break;
        }
    }
    info.serialNumber = utf8FromWide(serialNumberOf(device));
    // The device instance path (Device Manager, Details) names the adapter whatever COM number it has
    // now, as /dev/serial/by-id does on Linux, but only where it carries the serial number: a path that
    // Windows made up for a device without one changes with the USB socket.
    if (!info.serialNumber.empty())
        info.byId = utf8FromWide(device.enumerator + L"\\" + device.deviceId + L"\\" + device.instance);

    if (valueExists(parameters.get(), L"LatencyTimer"))
    {
        info.latencyTimerPath = "HKLM\\" + utf8FromWide(path) + "\\Device Parameters\\LatencyTimer";
        DWORD ms = 0;
        if (readDword(parameters.get(), L"LatencyTimer", ms) && ms <= maxLatencyTimerMs)
            info.latencyTimerMs = static_cast<int>(ms);
    }
}

// "\\.\COM5", "com5" and "COM5:" name the port COM5 (platform/DeviceName.h); other names as they are,
// in upper case.
std::wstring comName(const std::string& path)
{
    const std::string com = comPortName(path);
    if (!com.empty())
        return wideFromUtf8(com);
    std::wstring name = wideFromUtf8(path);
    if (name.rfind(L"\\\\.\\", 0) == 0)
        name.erase(0, 4);
    return upperAscii(trimRight(name));
}

} // namespace

PortLister::PortLister(std::string sysRoot, std::string devRoot)
    : sysRoot(std::move(sysRoot)), devRoot(std::move(devRoot))
{
}

std::vector<PortInfo> PortLister::list() const
{
    std::vector<PortInfo> ports;
    const RegistryKey key(HKEY_LOCAL_MACHINE, serialCommKey);
    if (!key)
        return ports;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        DWORD nameLength = sizeof name / sizeof name[0];
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof data[0];
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // The data need not end in a NUL of its own.
        std::wstring device(data, dataBytes / sizeof data[0]);
        const std::wstring::size_type nul = device.find(L'\0');
        if (nul != std::wstring::npos)
            device.erase(nul);
        device = trimRight(device);
        if (device.empty())
            continue;
        PortInfo port;
        port.device = utf8FromWide(device);
        // The kernel's device object, until the device tree names the driver's service.
        port.driver = utf8FromWide(std::wstring(name, nameLength));
        ports.push_back(port);
    }

    std::set<std::wstring> wanted;
    for (const PortInfo& port : ports)
        wanted.insert(upperAscii(wideFromUtf8(port.device)));
    const std::map<std::wstring, ClaimingDevice> devices = claimingDevices(wanted);
    for (PortInfo& port : ports)
    {
        const auto device = devices.find(upperAscii(wideFromUtf8(port.device)));
        if (device != devices.end())
            describeDevice(device->second, port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.device, b.device); });
    return ports;
}

bool PortLister::describe(const std::string& path, PortInfo& info) const
{
    info = PortInfo();
    const std::wstring wanted = comName(path);
    if (wanted.empty())
        return false;
    for (const PortInfo& port : list())
        if (upperAscii(wideFromUtf8(port.device)) == wanted)
        {
            info = port;
            return true;
        }
    return false;
}

std::string PortLister::latencyTimerFix(const PortInfo& port)
{
    const std::string entry = port.product.empty() ? port.device : port.product;
    return "Device Manager, Ports (COM & LPT), " + entry +
           ", Properties, Port Settings, Advanced, Latency Timer (msec): 1; then unplug the adapter and plug "
           "it in again";
}

std::string PortLister::portsPresentHint(const std::vector<PortInfo>& present)
{
    if (present.empty())
        return "no COM port is present; plug the adapter in and see in Device Manager, Ports (COM & LPT), "
               "which COM number it gets";
    std::string names;
    for (const PortInfo& port : present)
        names += (names.empty() ? "" : ", ") + port.device;
    return "COM ports present: " + names +
           "; Device Manager, Ports (COM & LPT), shows which COM number each adapter got, and so does "
           "serialtest --list";
}
