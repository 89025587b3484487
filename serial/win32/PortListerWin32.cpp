// Windows: the ports are the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver
// fills while its device is present: the value's name is the kernel's device object (\Device\Serial0 for
// a built-in UART, \Device\VCP0 for FTDI's driver, \Device\Silabser0 for CP210x, \Device\USBSER000 for a
// CDC ACM modem), its data the COM name to open. That is all this key tells: USB ids, the adapter's
// strings and FTDI's latency timer live in the device tree (SetupAPI and the Enum registry keys), which
// this lister does not read. The roots of the Linux lister mean nothing here.
#include "serial/PortLister.h"
#include "platform/win32/WideText.h"

#include <algorithm>
#include <windows.h>

PortLister::PortLister(std::string sysRoot, std::string devRoot)
    : sysRoot(std::move(sysRoot)), devRoot(std::move(devRoot))
{
}

std::vector<PortInfo> PortLister::list() const
{
    std::vector<PortInfo> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        DWORD nameLength = sizeof name / sizeof name[0];
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof data[0];
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // The data need not end in a NUL of its own.
        std::wstring device(data, dataBytes / sizeof data[0]);
        while (!device.empty() && device.back() == L'\0')
            device.pop_back();
        if (device.empty())
            continue;
        PortInfo port;
        port.device = utf8FromWide(device);
        port.driver = utf8FromWide(std::wstring(name, nameLength));
        ports.push_back(port);
    }
    ::RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.device, b.device); });
    return ports;
}

bool PortLister::describe(const std::string&, PortInfo& info) const
{
    // Nothing beyond the list is known of a port here: no adapter to name, no latency timer to warn of.
    info = PortInfo();
    return false;
}
