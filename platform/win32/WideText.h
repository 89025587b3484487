#pragma once

#include <string>

// Text between the serial layer and the Windows API: the program's 8-bit text is UTF-8, the API's is
// wide. Internal to serial/win32.

// bytes as UTF-16 for the wide API (a byte that is no part of valid UTF-8 becomes U+FFFD).
std::wstring wideFromUtf8(const std::string& bytes);
// The opposite, for the system's texts.
std::string utf8FromWide(const std::wstring& text);
// The system's text for an error code (GetLastError), without the line end and final full stop.
std::string systemErrorText(unsigned long code);
