#pragma once

#include <cstddef>
#include <string>

// Where a log is at fault: the message "FILE:LINE: what is wrong" into the reader's error.
namespace runlog
{

class LogError
{
public:
    LogError(const std::string& fileName, std::string& error) : fileName(fileName), error(error) {}

    // Always false, so that a reader can return it.
    bool fail(std::size_t line, const std::string& what) const
    {
        error = fileName + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    const std::string& file() const { return fileName; }

private:
    const std::string& fileName;
    std::string& error;
};

} // namespace runlog
