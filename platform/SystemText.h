#pragma once

#include <string>

// The system's text for an error code (Windows: GetLastError's, without the line end and final full
// stop; POSIX: errno's), as UTF-8.
std::string systemErrorText(unsigned long code);
