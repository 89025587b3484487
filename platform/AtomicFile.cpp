// Writing a file atomically with the error in one sentence, the same on every platform.
#include "platform/AtomicFile.h"

bool writeOutputFile(const std::string& path, const std::string& content, std::string& reason)
{
    return writeOutputFile(
        path, [&content](const OutputPut& put) { return put(content); }, reason);
}

bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error)
{
    std::string reason;
    if (writeOutputFile(path, content, reason))
        return true;
    error = "cannot write " + path + ": " + reason;
    return false;
}
