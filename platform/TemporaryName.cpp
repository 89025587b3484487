#include "platform/TemporaryName.h"

#include <algorithm>

namespace
{
const std::size_t maxNameBytes = 255;
}

std::string temporaryNameBeside(const std::string& path, const char* separators, unsigned long process,
                                int attempt)
{
    const std::string::size_type slash = path.find_last_of(separators);
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return std::string();
    // A name may be 255 bytes (Linux) or 255 UTF-16 units (Windows, never fewer than its UTF-8 bytes): a
    // long target's name is cut to leave room, at the start of a character, and the process and attempt
    // keep the temporary name unique.
    const std::string suffix = ".tmp-" + std::to_string(process) + "-" + std::to_string(attempt);
    const std::size_t room = maxNameBytes - 1 - suffix.size();
    std::size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return dir + "." + name.substr(0, keep) + suffix;
}
