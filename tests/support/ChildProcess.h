#pragma once

#include <functional>
#include <string>

// Runs body in a forked child whose standard error goes to a file, and gives back what it wrote there.
// The log set-up is process-wide state that is made once per process; a child per case keeps the cases
// apart the way separate runs of the program are. The child's exit code is 1 when an expectation failed
// in it, and -1 when it did not end within a minute (it is killed then).
struct ChildResult
{
    int exitCode = -1;
    std::string stderrText;
};

ChildResult runInChild(const std::function<void()>& body);

// The whole content of a file, or an empty string when it cannot be read.
std::string readFile(const std::string& path);

// A fresh, empty directory under the system's temporary directory, removed with its files when the
// object goes away.
class TempDir
{
public:
    TempDir();
    // The same under parent instead of the system's temporary directory.
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dirPath; }

private:
    std::string dirPath;
};
