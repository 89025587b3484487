/*
 * Opens output files by UTF-8 path and works on the descriptor beneath a FILE, past the C
 * library's buffer. Writing, asking for the position and cutting back all act on that one
 * descriptor, so bytes still buffered in the FILE are not seen by them.
 */
#include "platform/FileOpen.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <io.h>

std::FILE* openFileForWriting(const std::string& path)
{
    // c_str() would end at the zero byte, and a file with a shorter name would be opened and
    // emptied.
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

// Returns the bytes written; fewer than size means a failure, with the cause in errno.
std::size_t writeToDescriptor(std::FILE* file, const char* data, std::size_t size)
{
    const int fd = _fileno(file);
    std::size_t done = 0;
    while (done < size)
    {
        // _write takes an unsigned int count: large writes go in pieces.
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
        const int n = _write(fd, data + done, piece);
        if (n <= 0)
        {
            if (n == 0)
                errno = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

long long descriptorEnd(std::FILE* file)
{
    const int fd = _fileno(file);
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK)
        return -1;
    // Moving by 0 from the current place changes nothing and returns the descriptor's position.
    return _lseeki64(fd, 0, SEEK_CUR);
}

bool cutFileBack(std::FILE* file, long long size)
{
    const int fd = _fileno(file);
    if (size < 0 || GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK)
        return false;
    return _chsize_s(fd, size) == 0;
}
