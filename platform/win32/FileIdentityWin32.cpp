// Windows: an existing file by its volume and file index; one that does not exist yet by its full path,
// compared without case as the file system does.
#include "platform/FileIdentity.h"
#include "platform/DeviceName.h"
#include "platform/win32/WideText.h"

#include <cwctype>
#include <string>
#include <windows.h>

namespace
{
// Builds a key to compare paths by; an empty key means the path could not be identified. The
// prefixes "file " and "new " keep the two kinds of key from ever matching each other.
std::wstring identity(const std::string& path)
{
    const std::wstring name = wideFromUtf8(path);
    if (name.empty())
        return std::wstring();
    // Access 0 asks for no reading or writing, only for information; FILE_FLAG_BACKUP_SEMANTICS
    // lets folders open as well.
    HANDLE file = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        BY_HANDLE_FILE_INFORMATION info;
        const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
        const bool known = disk && ::GetFileInformationByHandle(file, &info);
        ::CloseHandle(file);
        if (!known)
            return std::wstring();
        return L"file " + std::to_wstring(info.dwVolumeSerialNumber) + L":" +
               std::to_wstring(info.nFileIndexHigh) + L":" + std::to_wstring(info.nFileIndexLow);
    }
    const DWORD error = ::GetLastError();
    // Only a missing last part counts as a new file. A missing folder (ERROR_PATH_NOT_FOUND) or a
    // refused open gives no key.
    if (error != ERROR_FILE_NOT_FOUND)
        return std::wstring();
    wchar_t full[4096];
    const DWORD length = ::GetFullPathNameW(name.c_str(), sizeof full / sizeof full[0], full, nullptr);
    // For a buffer that is too small the call returns the size needed, so a length of 4096 or more
    // means full was not filled.
    if (length == 0 || length >= sizeof full / sizeof full[0])
        return std::wstring();
    std::wstring key = L"new ";
    for (DWORD i = 0; i < length; ++i)
        key.push_back(full[i] == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(full[i])));
    return key;
}
} // namespace

// Two paths that cannot be identified count as different, even when their texts are equal.
bool sameFile(const std::string& a, const std::string& b)
{
    const std::wstring first = identity(a);
    return !first.empty() && first == identity(b);
}

// Compares the normalized names: "com3:" and "\\.\COM3" both give COM3.
bool sameDevice(const std::string& a, const std::string& b)
{
    const std::string first = comPortName(a);
    return !first.empty() && first == comPortName(b);
}
