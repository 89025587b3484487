/*
 * Sends each piece straight to the descriptor, remembers where the last whole one ended, and after
 * the first failure only counts what is lost.
 */
#include "platform/WholeLines.h"
#include "platform/FileOpen.h"

#include <cerrno>

WholeLines::WholeLines(std::FILE* file) : file(file), wholeEnd(file != nullptr ? descriptorEnd(file) : -1)
{
    // Anything the C library holds goes first, so the descriptor's writes come after it.
    if (file != nullptr)
        std::fflush(file);
}

bool WholeLines::write(const char* data, std::size_t size)
{
    if (file == nullptr || failure != 0)
    {
        ++piecesLost;
        return false;
    }
    errno = 0;
    const std::size_t written = writeToDescriptor(file, data, size);
    if (written == size)
    {
        if (wholeEnd >= 0)
            wholeEnd = descriptorEnd(file);
        return true;
    }
    // errno was cleared before the write, so a stale value cannot pass for the cause; EIO keeps
    // the reason nonzero, which stops later pieces.
    failure = errno != 0 ? errno : EIO;
    ++piecesLost;
    if (written != 0 && wholeEnd >= 0)
        cutFileBack(file, wholeEnd);
    return false;
}
