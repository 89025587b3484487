#include "platform/FileOpen.h"

#include <cerrno>

std::FILE* openFileForWriting(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
    {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path.c_str(), "w");
}
