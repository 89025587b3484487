#pragma once

#include <string>

// Whether two paths name the same file, compared as files, not as spellings: through symbolic links, hard
// links, "." and "..", another spelling of the same folder. A path that does not exist yet names the file
// it would create (its folder and its name), so two outputs that would both be created there compare
// equal. Devices are never the same file here: writing two outputs to the null device or a terminal
// destroys nothing. False when either path cannot be looked at.
bool sameFile(const std::string& a, const std::string& b);

// Whether two names open one device: POSIX, both character devices of one device number
// (/dev/ttyUSB0 and its /dev/serial/by-id/ link); Windows, one COM port however spelt (COM5, com5:,
// \\.\COM5). False otherwise, and when either cannot be looked at.
bool sameDevice(const std::string& a, const std::string& b);
