#include "app/AppDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace
{
std::string ownDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}
} // namespace

TEST(AppDirectoryTest, DirectoryOfTheFirstArgumentOrOfTheExecutable)
{
    const struct
    {
        const char* argv0;
        std::string expected;
    } cases[] = {
        {"/opt/tool/serialtest", "/opt/tool"},
        {"build/app/serialtest", "build/app"},
        {"./serialtest", "."},
        // No directory part (found through PATH) or no argument at all: the executable's own directory,
        // never the empty text that would put the log at the root.
        {"serialtest", ownDirectory()},
        {"", ownDirectory()},
        {nullptr, ownDirectory()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(applicationDirectory(c.argv0).utf8_str()), c.expected)
            << (c.argv0 != nullptr ? c.argv0 : "(null)");
}
