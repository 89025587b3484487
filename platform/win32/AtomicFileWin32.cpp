// Windows: the temporary file through the wide API (the path is UTF-8, the program's 8-bit text), then
// MoveFileExW over the target, which replaces it in one step on the same volume.
#include "platform/AtomicFile.h"
#include "platform/SystemText.h"
#include "platform/TemporaryName.h"
#include "platform/win32/WideText.h"

#include <string>
#include <windows.h>

bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error)
{
    // Both separators count.
    const char* const separators = "/\\";
    const auto failed = [&](const std::string& reason)
    {
        error = "cannot write " + path + ": " + reason;
        return false;
    };
    if (temporaryNameBeside(path, separators, 0, 0).empty())
        return failed("no file name");

    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt)
    {
        temp = wideFromUtf8(temporaryNameBeside(path, separators, ::GetCurrentProcessId(), attempt));
        file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return failed(systemErrorText(::GetLastError()));
    }
    if (file == INVALID_HANDLE_VALUE)
        return failed("no free name for a temporary file");

    std::size_t done = 0;
    DWORD writeError = ERROR_SUCCESS;
    while (done < content.size() && writeError == ERROR_SUCCESS)
    {
        const std::size_t left = content.size() - done;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, content.data() + done, chunk, &written, nullptr))
            writeError = ::GetLastError();
        else if (written == 0)
            writeError = ERROR_WRITE_FAULT;
        done += written;
    }
    if (writeError == ERROR_SUCCESS && !::FlushFileBuffers(file))
        writeError = ::GetLastError();
    if (!::CloseHandle(file) && writeError == ERROR_SUCCESS)
        writeError = ::GetLastError();
    if (writeError == ERROR_SUCCESS && !::MoveFileExW(temp.c_str(), wideFromUtf8(path).c_str(),
                                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        writeError = ::GetLastError();
    if (writeError != ERROR_SUCCESS)
    {
        ::DeleteFileW(temp.c_str());
        return failed(systemErrorText(writeError));
    }
    return true;
}
