#include "tests/support/ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

ChildResult runInChild(const std::function<void()>& body)
{
    ChildResult result;
    char templ[] = "/tmp/serialtest-stderr-XXXXXX";
    const int fd = mkstemp(templ);
    if (fd < 0)
        return result;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(fd, STDERR_FILENO);
        close(fd);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    close(fd);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.stderrText = readFile(templ);
    unlink(templ);
    return result;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir()
{
    char templ[] = "/tmp/serialtest-test-XXXXXX";
    if (mkdtemp(templ) != nullptr)
        dirPath = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!dirPath.empty())
        std::filesystem::remove_all(dirPath, ignored);
}
