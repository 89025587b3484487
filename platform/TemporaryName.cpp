#include "platform/TemporaryName.h"

std::string temporaryNameBeside(const std::string& path, const char* separators, unsigned long process,
                                int attempt)
{
    const std::string::size_type slash = path.find_last_of(separators);
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return std::string();
    return dir + "." + name + ".tmp-" + std::to_string(process) + "-" + std::to_string(attempt);
}
