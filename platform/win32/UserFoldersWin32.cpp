/*
 * Finds the per-user log folder from the environment and creates folder chains. Text is widened
 * for each API call and comes back as UTF-8, and makeFolders passes a failure on as the system's
 * error text.
 */
#include "platform/UserFolders.h"
#include "platform/SystemText.h"
#include "platform/win32/WideText.h"

#include <windows.h>

std::string userLogFolder()
{
    wchar_t value[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value, sizeof value / sizeof value[0]);
    // 0 means unset or empty; a value too long returns the size needed instead of the length
    // copied.
    if (n == 0 || n >= sizeof value / sizeof value[0])
        return std::string();
    return utf8FromWide(std::wstring(value, n)) + "\\serialtest\\logs";
}

bool isSystemProgramFolder(const std::string&)
{
    return false;
}

bool makeFolders(const std::string& folder, std::string& reason)
{
    const std::wstring path = wideFromUtf8(folder);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    // Each missing parent first, from the top down; a drive ("C:") or share root is never made.
    for (std::wstring::size_type sep = path.find_first_of(L"\\/", 3); sep != std::wstring::npos;
         sep = path.find_first_of(L"\\/", sep + 1))
        ::CreateDirectoryW(path.substr(0, sep).c_str(), nullptr);
    // The loop's results are ignored because a parent that could not be made shows up here. For
    // "C:\a\b" the loop makes "C:\a" and this call makes "b".
    const DWORD made = ::CreateDirectoryW(path.c_str(), nullptr) ? ERROR_SUCCESS : ::GetLastError();
    if (made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS)
    {
        // "Already exists" is also reported for a plain file of that name, so only the directory
        // attribute proves success.
        attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return true;
        reason = systemErrorText(ERROR_DIRECTORY);
        return false;
    }
    reason = systemErrorText(made);
    return false;
}
