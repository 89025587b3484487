/*
 * Runs a test body in a child process with standard error captured in a temporary file, and
 * provides the scratch directories and file reading that go with it.
 */
#include "tests/support/ChildProcess.h"

#include "tools/support/PosixIo.h"
#include "tools/support/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

ChildResult runInChild(const std::function<void()>& body)
{
    ChildResult result;
    char templ[] = "/tmp/serialtest-stderr-XXXXXX";
    UniqueFd err(mkostemp(templ, O_CLOEXEC));
    if (err.get() < 0)
        return result;
    Subprocess::Setup setup;
    setup.err = err.get();
    Subprocess child;
    std::string error;
    // A failed expectation in the child shows in its exit code; the parent sees nothing else of it.
    const bool failedBefore = ::testing::Test::HasFailure();
    if (child.run(
            [&]
            {
                body();
                // The result is 1 only when the test had no failure before the child started and
                // has one after body, so an earlier failure is not blamed on the child.
                return !failedBefore && ::testing::Test::HasFailure() ? 1 : 0;
            },
            setup, error) &&
        child.waitUntil(Subprocess::Clock::now() + std::chrono::seconds(60)))
        result.exitCode = child.exitCode();
    child.kill();
    result.stderrText = readFile(templ);
    unlink(templ);
    return result;
}

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

TempDir::TempDir() : TempDir("/tmp") {}

TempDir::TempDir(const std::string& parent)
{
    std::string templ = parent + "/serialtest-test-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable buffer. If it fails, dirPath stays
    // empty and the destructor removes nothing.
    if (mkdtemp(&templ[0]) != nullptr)
        dirPath = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!dirPath.empty())
        std::filesystem::remove_all(dirPath, ignored);
}
