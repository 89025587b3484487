/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into readable text. Each
 * conversion calls the API twice: once for the length, then to fill a string of that size. A
 * conversion that fails gives an empty string.
 */
#include "platform/win32/WideText.h"
#include "platform/SystemText.h"

#include <windows.h>

std::wstring wideFromUtf8(const std::string& bytes)
{
    if (bytes.empty())
        return std::wstring();
    // With an explicit size the API adds no terminator to the count, and embedded nulls are
    // converted like other characters.
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, &text[0], length);
    return text;
}

std::string utf8FromWide(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &bytes[0], length, nullptr, nullptr);
    return bytes;
}

std::string systemErrorText(unsigned long code)
{
    wchar_t buffer[512] = L"";
    // Without IGNORE_INSERTS, a message with placeholders such as %1 would need arguments that are
    // not at hand.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
    std::wstring text(buffer, length);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    // A code the system has no text for ends here, e.g. "error 99999".
    if (text.empty())
        return "error " + std::to_string(code);
    return utf8FromWide(text);
}
