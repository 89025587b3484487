// The Windows port lister on registry entries that the test writes into the machine's registry as
// Windows and the adapters' drivers write them (under Wine: the throw-away prefix of scripts/wine-session).
// Each test uses COM names and device ids of its own (COM200 and up), so that other tests of the session
// keep theirs, and removes what it wrote.
#include "serial/PortLister.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>
#include <windows.h>

namespace
{
const std::wstring enumPath = L"SYSTEM\\CurrentControlSet\\Enum\\";
const std::wstring portsClass = L"{4d36e978-e325-11ce-bfc1-08002be10318}";

// Registry entries made for one test and removed at its end: device keys (with all below them) and
// SERIALCOMM values.
class RegistryEntries
{
public:
    ~RegistryEntries()
    {
        // The instance with all below it, then its device id's key unless another instance is there.
        for (const std::wstring& path : instanceKeys)
        {
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
            ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.substr(0, path.rfind(L'\\')).c_str());
        }
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS)
        {
            for (const std::wstring& name : serialCommValues)
                ::RegDeleteValueW(key, name.c_str());
            ::RegCloseKey(key);
        }
    }

    // The raw bytes of a value; the key is made when it is not there.
    void raw(const std::wstring& path, const std::wstring& name, DWORD type, const void* data, DWORD bytes)
    {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                    &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    void text(const std::wstring& path, const std::wstring& name, const std::wstring& value)
    {
        raw(path, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void dword(const std::wstring& path, const std::wstring& name, DWORD value)
    {
        raw(path, name, REG_DWORD, &value, sizeof value);
    }
    void key(const std::wstring& path)
    {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                    &key, nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }

    // What the port's driver writes while its device is present.
    void serialComm(const std::wstring& deviceObject, const std::wstring& com)
    {
        serialCommValues.push_back(deviceObject);
        text(L"HARDWARE\\DEVICEMAP\\SERIALCOMM", deviceObject, com);
    }
    void serialCommRaw(const std::wstring& deviceObject, DWORD type, const void* data, DWORD bytes)
    {
        serialCommValues.push_back(deviceObject);
        raw(L"HARDWARE\\DEVICEMAP\\SERIALCOMM", deviceObject, type, data, bytes);
    }
    // The path of a device's instance key in the tree ("FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A", "0000"),
    // removed at the end.
    std::wstring device(const std::wstring& enumeratorAndId, const std::wstring& instance)
    {
        instanceKeys.push_back(enumPath + enumeratorAndId + L"\\" + instance);
        return instanceKeys.back();
    }

    // An adapter's device as its driver's setup leaves it; present (with a Control key) when asked.
    std::wstring adapter(const std::wstring& enumeratorAndId, const std::wstring& instance,
                         const std::wstring& com, const std::wstring& hardwareId, const std::wstring& service,
                         const std::wstring& mfg, const std::wstring& friendlyName, bool present = true)
    {
        const std::wstring path = device(enumeratorAndId, instance);
        text(path, L"ClassGUID", portsClass);
        text(path, L"Class", L"Ports");
        std::wstring ids = hardwareId + L'\0' + L'\0';
        raw(path, L"HardwareID", REG_MULTI_SZ, ids.c_str(), static_cast<DWORD>(ids.size() * sizeof(wchar_t)));
        text(path, L"Service", service);
        text(path, L"Mfg", mfg);
        text(path, L"FriendlyName", friendlyName);
        text(path + L"\\Device Parameters", L"PortName", com);
        if (present)
            text(path + L"\\Control", L"ActiveService", service);
        return path;
    }

private:
    std::vector<std::wstring> instanceKeys;
    std::vector<std::wstring> serialCommValues;
};

const PortInfo* findPort(const std::vector<PortInfo>& ports, const std::string& device)
{
    for (const PortInfo& port : ports)
        if (port.device == device)
            return &port;
    return nullptr;
}

// The fields that the registry gives, in one line for a readable failure.
std::string fieldsOf(const PortInfo& p)
{
    return p.device + " | " + p.driver + " | " + p.vendorId + ":" + p.productId + " | " + p.manufacturer +
           " | " + p.product + " | " + p.serialNumber + " | " + std::to_string(p.latencyTimerMs) + " | " +
           p.latencyTimerPath;
}

std::string ftdiLatencyPath(const std::string& deviceId)
{
    return "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\" + deviceId +
           "\\0000\\Device Parameters\\LatencyTimer";
}
} // namespace

TEST(PortListerWin32Test, NamesTheAdapterBehindEachComPortAsADriverLeftIt)
{
    RegistryEntries reg;
    reg.serialComm(L"\\Device\\VCP200", L"COM200");
    const std::wstring ftdi =
        reg.adapter(L"FTDIBUS\\VID_0403+PID_6001+A50285BIA", L"0000", L"COM200",
                    L"FTDIBUS\\COMPORT&VID_0403&PID_6001", L"FTSER2K", L"FTDI", L"USB Serial Port (COM200)");
    reg.dword(ftdi + L"\\Device Parameters", L"LatencyTimer", 16);
    // Its parent USB device has no PortName: not the port's device.
    reg.text(reg.device(L"USB\\VID_0403&PID_6001", L"A50285BI"), L"Service", L"FTDIBUS");
    reg.serialComm(L"\\Device\\Silabser200", L"COM201");
    reg.adapter(L"USB\\VID_10C4&PID_EA60", L"0001", L"COM201", L"USB\\VID_10C4&PID_EA60&REV_0100",
                L"silabser", L"@oem12.inf,%slab%;Silicon Labs",
                L"@oem12.inf,%slab.ea60%;Silicon Labs CP210x USB to UART Bridge (COM201)");
    reg.serialComm(L"\\Device\\Serial200", L"COM202");
    reg.adapter(L"USB\\VID_1A86&PID_7523", L"5&2a1c3e4b&0&3", L"COM202", L"USB\\VID_1A86&PID_7523&REV_0264",
                L"CH341SER_A64", L"wch.cn", L"USB-SERIAL CH340 (COM202)");
    reg.serialComm(L"\\Device\\Serial201", L"COM203");

    const std::vector<PortInfo> ports = PortLister().list();
    struct Expected
    {
        std::string device, driver, vendorId, productId, manufacturer, product, serialNumber;
        int latencyTimerMs;
        std::string latencyTimerPath;
        std::string byId; // the device instance path, where it carries the serial number
    };
    const Expected expected[] = {
        {"COM200", "FTSER2K", "0403", "6001", "FTDI", "USB Serial Port (COM200)", "A50285BIA", 16,
         ftdiLatencyPath("VID_0403+PID_6001+A50285BIA"), "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"},
        {"COM201", "silabser", "10c4", "ea60", "Silicon Labs",
         "Silicon Labs CP210x USB to UART Bridge (COM201)", "0001", -1, "", "USB\\VID_10C4&PID_EA60\\0001"},
        // Windows made up the instance: the device has no serial number, and no lasting name.
        {"COM202", "CH341SER_A64", "1a86", "7523", "wch.cn", "USB-SERIAL CH340 (COM202)", "", -1, "", ""},
        // No device in the tree claims it: the kernel's device object stays the driver.
        {"COM203", "\\Device\\Serial201", "", "", "", "", "", -1, "", ""},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.device);
        const PortInfo* port = findPort(ports, e.device);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->driver, e.driver) << fieldsOf(*port);
        EXPECT_EQ(port->vendorId, e.vendorId) << fieldsOf(*port);
        EXPECT_EQ(port->productId, e.productId) << fieldsOf(*port);
        EXPECT_EQ(port->manufacturer, e.manufacturer) << fieldsOf(*port);
        EXPECT_EQ(port->product, e.product) << fieldsOf(*port);
        EXPECT_EQ(port->serialNumber, e.serialNumber) << fieldsOf(*port);
        EXPECT_EQ(port->latencyTimerMs, e.latencyTimerMs) << fieldsOf(*port);
        EXPECT_EQ(port->latencyTimerPath, e.latencyTimerPath) << fieldsOf(*port);
        EXPECT_EQ(port->byId, e.byId) << fieldsOf(*port);
    }
    EXPECT_TRUE(needsLatencyWarning(*findPort(ports, "COM200")));
    EXPECT_FALSE(needsLatencyWarning(*findPort(ports, "COM201")));
    // In natural order.
    for (std::size_t i = 1; i < ports.size(); ++i)
        EXPECT_FALSE(naturalLess(ports[i].device, ports[i - 1].device));
}

TEST(PortListerWin32Test, DescribesTheOpenedPortByItsComNameInAnySpelling)
{
    RegistryEntries reg;
    reg.serialComm(L"\\Device\\VCP210", L"COM210");
    const std::wstring ftdi =
        reg.adapter(L"FTDIBUS\\VID_0403+PID_6001+DSC210A", L"0000", L"COM210",
                    L"FTDIBUS\\COMPORT&VID_0403&PID_6001", L"FTSER2K", L"FTDI", L"USB Serial Port (COM210)");
    reg.dword(ftdi + L"\\Device Parameters", L"LatencyTimer", 1);
    const PortLister lister;
    for (const char* name : {"COM210", "com210", "COM210:", "\\\\.\\COM210", "\\\\.\\com210:"})
    {
        SCOPED_TRACE(name);
        PortInfo info;
        ASSERT_TRUE(lister.describe(name, info));
        EXPECT_EQ(info.device, "COM210");
        EXPECT_EQ(info.serialNumber, "DSC210A");
        EXPECT_EQ(info.latencyTimerMs, 1);
        EXPECT_FALSE(needsLatencyWarning(info));
    }
    // A COM port the registry does not list is no known port: no adapter, no warning.
    for (const char* name : {"COM299", "", "\\\\.\\", "Z:\\tmp\\COM210"})
    {
        SCOPED_TRACE(name);
        PortInfo info;
        info.device = "left over";
        EXPECT_FALSE(lister.describe(name, info));
        EXPECT_TRUE(info.device.empty());
    }
}

TEST(PortListerWin32Test, LatencyFixGoesThroughDeviceManager)
{
    PortInfo port;
    port.device = "COM7";
    port.product = "USB Serial Port (COM7)";
    EXPECT_EQ(
        PortLister::latencyTimerFix(port),
        "Device Manager, Ports (COM & LPT), USB Serial Port (COM7), Properties, Port Settings, Advanced, "
        "Latency Timer (msec): 1; then unplug the adapter and plug it in again");
    port.product.clear();
    EXPECT_NE(PortLister::latencyTimerFix(port).find("Ports (COM & LPT), COM7, Properties"),
              std::string::npos);
}

namespace
{
// One FTDI port with a registry oddity, and what the lister makes of it.
struct OddCase
{
    const char* name;
    // Makes the entries of the port com (COM220 and up) in the device's key at path.
    void (*write)(RegistryEntries& reg, const std::wstring& path, const std::wstring& com);
    const char* product;
    const char* manufacturer;
    const char* vendorId;
    int latencyTimerMs;
    bool latencyPathSet;
};

void parameters(RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
{
    reg.text(path + L"\\Device Parameters", L"PortName", com);
}

const OddCase oddCases[] = {
    {"LatencyOfFourBillion",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         reg.dword(path + L"\\Device Parameters", L"LatencyTimer", 0xFFFFFFFFu);
     },
     "", "", "0403", -1, true},
    {"LatencyOf256",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         reg.dword(path + L"\\Device Parameters", L"LatencyTimer", 256);
     },
     "", "", "0403", -1, true},
    {"LatencyAsText",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         reg.text(path + L"\\Device Parameters", L"LatencyTimer", L"16");
     },
     "", "", "0403", -1, true},
    {"LatencyOfTwoBytes",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         const unsigned char bytes[] = {16, 0};
         reg.raw(path + L"\\Device Parameters", L"LatencyTimer", REG_DWORD, bytes, sizeof bytes);
     },
     "", "", "0403", -1, true},
    {"LatencyOfEightBytes",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         const unsigned long long value = 16;
         reg.raw(path + L"\\Device Parameters", L"LatencyTimer", REG_QWORD, &value, sizeof value);
     },
     "", "", "0403", -1, true},
    {"LatencyOfZero",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         reg.dword(path + L"\\Device Parameters", L"LatencyTimer", 0);
     },
     "", "", "0403", 0, true},
    {"OnlyThePortName", parameters, "", "", "0403", -1, false},
    {"TextsWithoutTheirNul",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         // The PortName and the name without a NUL, the name with an odd byte after it.
         reg.raw(path + L"\\Device Parameters", L"PortName", REG_SZ, com.data(),
                 static_cast<DWORD>(com.size() * sizeof(wchar_t)));
         const std::wstring name = L"USB Serial Port";
         std::string bytes(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t));
         bytes.push_back('X');
         reg.raw(path, L"FriendlyName", REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
         reg.raw(path, L"Mfg", REG_EXPAND_SZ, L"FTDI", 4 * sizeof(wchar_t));
     },
     "USB Serial Port", "FTDI", "0403", -1, false},
    {"TextsOfTheWrongType",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         reg.dword(path, L"FriendlyName", 7);
         reg.raw(path, L"Mfg", REG_BINARY, L"FTDI", 4 * sizeof(wchar_t));
         reg.text(path, L"DeviceDesc", L"USB Serial Port");
     },
     "USB Serial Port", "", "0403", -1, false},
    {"NameTooLongForAnyDevice",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         reg.text(path, L"FriendlyName", std::wstring(5000, L'x'));
         reg.text(path, L"Mfg", L"@oem5.inf,%ftdi%");
     },
     "", "", "0403", -1, false},
    {"EmptyTextsAndMultiText",
     [](RegistryEntries& reg, const std::wstring& path, const std::wstring& com)
     {
         parameters(reg, path, com);
         reg.raw(path, L"FriendlyName", REG_SZ, L"", 0);
         reg.raw(path, L"Mfg", REG_MULTI_SZ, L"FTDI\0Other\0", 12 * sizeof(wchar_t));
     },
     "", "FTDI", "0403", -1, false},
};

void PrintTo(const OddCase& c, std::ostream* os)
{
    *os << c.name;
}

using OddRegistry = ::testing::TestWithParam<OddCase>;
} // namespace

TEST_P(OddRegistry, GivesEmptyFieldsNeverAFailure)
{
    const OddCase& c = GetParam();
    // Each case its own port and device id, so that cases never see each other's entries.
    const int index = static_cast<int>(&c - oddCases);
    const std::wstring com = L"COM" + std::to_wstring(220 + index);
    const std::wstring id = L"FTDIBUS\\VID_0403+PID_6001+ODD" + std::to_wstring(index) + L"A";
    RegistryEntries reg;
    reg.serialComm(L"\\Device\\VCP" + std::to_wstring(220 + index), com);
    c.write(reg, reg.device(id, L"0000"), com);
    PortInfo info;
    ASSERT_TRUE(PortLister().describe(std::string(com.begin(), com.end()), info));
    EXPECT_EQ(info.product, c.product) << fieldsOf(info);
    EXPECT_EQ(info.manufacturer, c.manufacturer) << fieldsOf(info);
    EXPECT_EQ(info.vendorId, c.vendorId) << fieldsOf(info);
    EXPECT_EQ(info.serialNumber, "ODD" + std::to_string(index) + "A") << fieldsOf(info);
    EXPECT_EQ(info.latencyTimerMs, c.latencyTimerMs) << fieldsOf(info);
    EXPECT_EQ(!info.latencyTimerPath.empty(), c.latencyPathSet) << fieldsOf(info);
    EXPECT_FALSE(needsLatencyWarning(info));
    // The table takes every one of them.
    EXPECT_NE(formatPortTable({info}).find(info.device), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, OddRegistry, ::testing::ValuesIn(oddCases),
                         [](const ::testing::TestParamInfo<OddCase>& info) { return info.param.name; });

TEST(PortListerWin32Test, APortNameTwoDevicesClaimGoesToThePresentOneElseTheFirst)
{
    RegistryEntries reg;
    // COM240: two adapters that were never both plugged in, neither present now: the first found.
    reg.serialComm(L"\\Device\\VCP240", L"COM240");
    reg.adapter(L"FTDIBUS\\VID_0403+PID_6001+CLAIM1A", L"0000", L"COM240",
                L"FTDIBUS\\COMPORT&VID_0403&PID_6001", L"FTSER2K", L"FTDI", L"First (COM240)", false);
    reg.adapter(L"FTDIBUS\\VID_0403+PID_6001+CLAIM2A", L"0000", L"COM240",
                L"FTDIBUS\\COMPORT&VID_0403&PID_6001", L"FTSER2K", L"FTDI", L"Second (COM240)", false);
    // COM241: the one present now wins over one found before it.
    reg.serialComm(L"\\Device\\VCP241", L"COM241");
    reg.adapter(L"FTDIBUS\\VID_0403+PID_6001+CLAIM3A", L"0000", L"com241",
                L"FTDIBUS\\COMPORT&VID_0403&PID_6001", L"FTSER2K", L"FTDI", L"Unplugged (COM241)", false);
    reg.adapter(L"USB\\VID_10C4&PID_EA60", L"CLAIM4", L"COM241", L"USB\\VID_10C4&PID_EA60&REV_0100",
                L"silabser", L"Silicon Labs", L"Plugged in (COM241)", true);
    // SERIALCOMM values that are no text or an empty one are skipped; text after a NUL is no part of
    // the name.
    reg.serialCommRaw(L"\\Device\\VCP242", REG_DWORD, L"COM2", 4);
    reg.serialComm(L"\\Device\\VCP244", L"");
    const wchar_t trailing[] = L"COM243\0junk";
    reg.serialCommRaw(L"\\Device\\VCP243", REG_SZ, trailing, sizeof trailing);

    const std::vector<PortInfo> ports = PortLister().list();
    const PortInfo* first = findPort(ports, "COM240");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->product, "First (COM240)");
    EXPECT_EQ(first->serialNumber, "CLAIM1A");
    const PortInfo* present = findPort(ports, "COM241");
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(present->product, "Plugged in (COM241)");
    EXPECT_EQ(present->serialNumber, "CLAIM4");
    EXPECT_EQ(present->driver, "silabser");
    const PortInfo* cut = findPort(ports, "COM243");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->driver, "\\Device\\VCP243");
    for (const PortInfo& port : ports)
    {
        EXPECT_FALSE(port.device.empty());
        EXPECT_NE(port.driver, "\\Device\\VCP242");
        EXPECT_NE(port.driver, "\\Device\\VCP244");
    }
}
