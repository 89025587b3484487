#pragma once

#include <string>

// Internal to the POSIX sources of platform/.
// Follows a chain of symbolic links from path to where it ends (path itself when it is no link), even
// when that end does not exist yet. False, with errno set and path where the chain broke off, when a link
// cannot be read or the chain is longer than 40 links.
bool followLinks(std::string& path);

// The descriptor of this process that path names (/dev/fd/N, /proc/self/fd/N, or a link to one such as
// /dev/stdout), through any symbolic links before it; -1 when it names none.
int descriptorNamed(std::string path);
