// Windows: the temporary file through the wide API (the path is UTF-8, the program's 8-bit text), then
// ReplaceFileW (an existing file: its attributes and security stay) or MoveFileExW (a new one) over the
// target, in one step on the same volume. Devices and hard-linked files are written in place.
#include "platform/AtomicFile.h"
#include "platform/SystemText.h"
#include "platform/TemporaryName.h"
#include "platform/win32/WideText.h"

#include <string>
#include <windows.h>

namespace
{
DWORD writeAll(HANDLE file, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size())
    {
        const std::size_t left = content.size() - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr))
            return ::GetLastError();
        if (written == 0)
            return ERROR_WRITE_FAULT;
        done += written;
    }
    return ERROR_SUCCESS;
}
} // namespace

namespace
{
// Writes content through a handle opened on the target itself: devices (NUL, a COM port) and files with
// more than one name.
DWORD writeInPlace(const std::wstring& path, const std::string& content, bool truncate)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                truncate ? TRUNCATE_EXISTING : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    DWORD result = writeAll(file, content);
    if (!::CloseHandle(file) && result == ERROR_SUCCESS)
        result = ::GetLastError();
    return result;
}

// A new file beside the target, which then takes its place: ReplaceFileW keeps the old file's attributes
// and security (its owner and access rules), MoveFileExW puts a new one there.
DWORD replaceWhole(const std::string& dir, const std::string& name, const std::wstring& target, bool exists,
                   const std::string& content)
{
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt)
    {
        temp = wideFromUtf8(temporaryNameBeside(dir + name, "/\\", ::GetCurrentProcessId(), attempt));
        file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return ::GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE)
        return ERROR_FILE_EXISTS;
    DWORD result = writeAll(file, content);
    if (result == ERROR_SUCCESS && !::FlushFileBuffers(file))
        result = ::GetLastError();
    if (!::CloseHandle(file) && result == ERROR_SUCCESS)
        result = ::GetLastError();
    if (result == ERROR_SUCCESS && exists &&
        !::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr) &&
        !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        result = ::GetLastError();
    if (result == ERROR_SUCCESS && !exists &&
        !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        result = ::GetLastError();
    if (result != ERROR_SUCCESS)
        ::DeleteFileW(temp.c_str());
    return result;
}
} // namespace

bool writeOutputFile(const std::string& path, const std::string& content, std::string& reason)
{
    // Beside the target, so that the final move stays on one volume. Both separators count.
    const std::string::size_type slash = path.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
    {
        reason = systemErrorText(ERROR_INVALID_NAME);
        return false;
    }
    const std::wstring target = wideFromUtf8(path);
    DWORD result = ERROR_SUCCESS;
    // What stands at the path: nothing, a device, a file (through a link, to its final path).
    HANDLE probe = ::CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
    {
        const DWORD code = ::GetLastError();
        result = code == ERROR_FILE_NOT_FOUND ? replaceWhole(dir, name, target, false, content) : code;
    }
    else
    {
        const DWORD type = ::GetFileType(probe);
        BY_HANDLE_FILE_INFORMATION info = {};
        const bool known = ::GetFileInformationByHandle(probe, &info) != 0;
        wchar_t final[4096];
        const DWORD finalLength =
            ::GetFinalPathNameByHandleW(probe, final, sizeof final / sizeof final[0], FILE_NAME_NORMALIZED);
        ::CloseHandle(probe);
        const bool link = ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
                          (::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (type != FILE_TYPE_DISK)
            result = writeInPlace(target, content, false);
        else if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            result = ERROR_DIRECTORY;
        else if (known && info.nNumberOfLinks > 1)
            result = writeInPlace(target, content, true);
        else if (link && finalLength > 0 && finalLength < sizeof final / sizeof final[0])
        {
            // The link's target is replaced, beside itself; the link stays.
            std::wstring finalPath(final, finalLength);
            const std::wstring::size_type cut = finalPath.find_last_of(L"\\/");
            const std::string finalDir = utf8FromWide(finalPath.substr(0, cut + 1));
            result = replaceWhole(finalDir, utf8FromWide(finalPath.substr(cut + 1)), finalPath, true, content);
        }
        else
            result = replaceWhole(dir, name, target, true, content);
    }
    if (result != ERROR_SUCCESS)
        reason = systemErrorText(result);
    return result == ERROR_SUCCESS;
}
