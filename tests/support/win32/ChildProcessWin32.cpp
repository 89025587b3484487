#include "tests/support/ChildProcess.h"

#include <wx/log.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <io.h>

// Windows has no fork: runInChild runs the body in this process (see below). Paths are UTF-8 text, as
// the tests hand them to wxString::FromUTF8 (a std::string path is read in the ANSI code page).

namespace
{
// The log's process-wide state after a body: whatever targets it left are deleted (the chain first, which
// hands the active place back to the file's target), so the next body starts as a fresh process would.
// The log file itself stays open until the test program ends, as it does in the program.
void resetLog()
{
    for (int i = 0; i < 3; ++i)
    {
        wxLog* left = wxLog::SetActiveTarget(nullptr);
        if (left == nullptr)
            return;
        delete left;
    }
}
} // namespace

// The body runs here, with standard error (binary, as the program has it) on a file that becomes the
// result's text; the log's targets are reset after it. What a child keeps apart on POSIX (the log set-up,
// made once per process) is undone instead; a body that crashes ends the test program.
ChildResult runInChild(const std::function<void()>& body)
{
    ChildResult result;
    const std::filesystem::path errPath =
        std::filesystem::temp_directory_path() / ("serialtest-stderr-" + std::to_string(::_getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(&result)));
    std::fflush(stderr);
    const int saved = ::_dup(2);
    const int file = ::_wopen(errPath.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    if (saved < 0 || file < 0 || ::_dup2(file, 2) != 0)
        return result;
    ::_close(file);
    const int previousMode = ::_setmode(2, _O_BINARY);
    const bool failedBefore = ::testing::Test::HasFailure();
    resetLog();
    body();
    resetLog();
    std::fflush(stderr);
    ::_setmode(2, previousMode);
    ::_dup2(saved, 2);
    ::_close(saved);
    result.exitCode = !failedBefore && ::testing::Test::HasFailure() ? 1 : 0;
    result.stderrText = readFile(errPath.u8string());
    std::error_code ignored;
    std::filesystem::remove(errPath, ignored);
    return result;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir()
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // create_directory is false for a name that exists already: the directory is ours alone.
        const std::filesystem::path candidate =
            base / ("serialtest-test-" + std::to_string(pick() % 1000000000u));
        if (std::filesystem::create_directory(candidate, error))
        {
            dirPath = candidate.u8string();
            return;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!dirPath.empty())
        std::filesystem::remove_all(std::filesystem::u8path(dirPath), ignored);
}
