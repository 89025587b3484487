#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

// Windows has no fork: runInChild has no Windows version yet, and the tests that need it are left out of
// the Windows build. These are the parts of ChildProcess.h that the Windows tests use. Paths are UTF-8
// text, as the tests hand them to wxString::FromUTF8 (a std::string path is read in the ANSI code page).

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
