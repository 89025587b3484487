#include "platform/FileOpen.h"
#include "platform/win32/WideText.h"

#include <cerrno>

std::FILE* openFileForWriting(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
    {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wideFromUtf8(path).c_str(), L"wb");
}

// Windows names no descriptor by a path: every output is a file.
std::FILE* openStreamForWriting(const std::string& path)
{
    return openFileForWriting(path);
}

bool namesStandardOutput(const std::string&)
{
    return false;
}
