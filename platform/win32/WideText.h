#pragma once

#include <string>

// Text between the program and the Windows API: the program's 8-bit text is UTF-8, the API's is wide.
// Internal to the Windows sources (platform/win32, serial/win32).

// bytes as UTF-16 for the wide API (a byte that is no part of valid UTF-8 becomes U+FFFD).
std::wstring wideFromUtf8(const std::string& bytes);
// The opposite, for the system's texts.
std::string utf8FromWide(const std::wstring& text);
