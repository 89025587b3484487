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

// ERROR_SUCCESS, or the error of the first piece that failed (ERROR_WRITE_FAULT where the content stopped).
DWORD writeAll(HANDLE file, const OutputPieces& content)
{
    DWORD failure = ERROR_SUCCESS;
    const bool whole = content(
        [file, &failure](const std::string& piece)
        {
            failure = writeAll(file, piece);
            return failure == ERROR_SUCCESS;
        });
    return failure != ERROR_SUCCESS ? failure : whole ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}
} // namespace

namespace
{
// Writes content through a handle opened on the target itself: devices (NUL, a COM port) and files with
// more than one name.
DWORD writeInPlace(const std::wstring& path, const OutputPieces& content, bool truncate)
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
                   const OutputPieces& content)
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
// How the output at a path is written: where, and in which way.
struct OutputPlan
{
    enum class Kind
    {
        Refused,
        Whole,   // a new file beside dir + name replaces target (exists: a file is there)
        InPlace, // a device, or a file with more than one name (truncate: the latter)
    } kind = Kind::Refused;
    DWORD error = ERROR_SUCCESS;
    std::string dir;
    std::string name;
    std::wstring target;
    bool exists = false;
    bool truncate = false;
};

// What an existing path is, from a handle opened on it (probe): a device, a folder, a file of several
// names, or a file (through a link, to its final path).
void planExisting(HANDLE probe, OutputPlan& plan)
{
    const DWORD type = ::GetFileType(probe);
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = ::GetFileInformationByHandle(probe, &info) != 0;
    wchar_t final[4096];
    const DWORD finalLength =
        ::GetFinalPathNameByHandleW(probe, final, sizeof final / sizeof final[0], FILE_NAME_NORMALIZED);
    const DWORD attributes = ::GetFileAttributesW(plan.target.c_str());
    const bool link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    plan.exists = true;
    if (type != FILE_TYPE_DISK)
        plan.kind = OutputPlan::Kind::InPlace;
    else if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        plan.error = ERROR_DIRECTORY;
    else if (known && info.nNumberOfLinks > 1)
    {
        plan.kind = OutputPlan::Kind::InPlace;
        plan.truncate = true;
    }
    else
    {
        plan.kind = OutputPlan::Kind::Whole;
        if (link && finalLength > 0 && finalLength < sizeof final / sizeof final[0])
        {
            // The link's target is replaced, beside itself; the link stays.
            const std::wstring finalPath(final, finalLength);
            const std::wstring::size_type cut = finalPath.find_last_of(L"\\/");
            plan.dir = utf8FromWide(finalPath.substr(0, cut + 1));
            plan.name = utf8FromWide(finalPath.substr(cut + 1));
            plan.target = finalPath;
        }
    }
}

OutputPlan planOutput(const std::string& path)
{
    OutputPlan plan;
    // Beside the target, so that the final move stays on one volume. Both separators count.
    const std::string::size_type slash = path.find_last_of("/\\");
    plan.dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    plan.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (plan.name.empty())
    {
        plan.error = ERROR_INVALID_NAME;
        return plan;
    }
    plan.target = wideFromUtf8(path);
    // What stands at the path: nothing, or what planExisting finds.
    HANDLE probe =
        ::CreateFileW(plan.target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
    {
        plan.error = ::GetLastError();
        if (plan.error == ERROR_FILE_NOT_FOUND)
        {
            plan.error = ERROR_SUCCESS;
            plan.kind = OutputPlan::Kind::Whole;
        }
        return plan;
    }
    planExisting(probe, plan);
    ::CloseHandle(probe);
    return plan;
}

// A file that is there can be replaced: no other program holds it open without sharing it (as Excel holds
// a workbook), and it is not read-only. Opened for writing and deleting, as the replacement will, and
// closed again untouched.
DWORD tryReplacing(const OutputPlan& plan)
{
    HANDLE file = ::CreateFileW(plan.target.c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(file);
    return ERROR_SUCCESS;
}

// A temporary file can be made beside the target (it goes again when closed).
DWORD tryTemporaryBeside(const OutputPlan& plan)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::wstring temp =
            wideFromUtf8(temporaryNameBeside(plan.dir + plan.name, "/\\", ::GetCurrentProcessId(), attempt));
        HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            ::CloseHandle(file);
            return ERROR_SUCCESS;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return ::GetLastError();
    }
    return ERROR_FILE_EXISTS;
}
} // namespace

bool writeOutputFile(const std::string& path, const OutputPieces& content, std::string& reason)
{
    const OutputPlan plan = planOutput(path);
    DWORD result = plan.error;
    if (plan.kind == OutputPlan::Kind::InPlace)
        result = writeInPlace(plan.target, content, plan.truncate);
    else if (plan.kind == OutputPlan::Kind::Whole)
        result = replaceWhole(plan.dir, plan.name, plan.target, plan.exists, content);
    if (result != ERROR_SUCCESS)
        reason = systemErrorText(result);
    return result == ERROR_SUCCESS;
}

bool outputCanBeMade(const std::string& path, std::string& reason)
{
    const OutputPlan plan = planOutput(path);
    DWORD result = plan.error;
    if (plan.kind == OutputPlan::Kind::Whole && plan.exists)
        result = tryReplacing(plan);
    if (plan.kind == OutputPlan::Kind::Whole && result == ERROR_SUCCESS)
        result = tryTemporaryBeside(plan);
    else if (plan.kind == OutputPlan::Kind::InPlace)
    {
        // Opened for writing and closed again, as the output will be (a file of several names untouched).
        HANDLE file = ::CreateFileW(plan.target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            result = ::GetLastError();
        else
            ::CloseHandle(file);
    }
    if (result != ERROR_SUCCESS)
        reason = systemErrorText(result);
    return result == ERROR_SUCCESS;
}
