// Where the run's log file is made: beside the program where that folder takes it, never in an installed
// program's folder, otherwise in the user's state folder; --log-dir chooses; a folder that cannot be made
// is said with the system's reason.
#include "app/LogFile.h"
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#include "tests/support/ChildProcess.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <vector>
#endif

namespace
{
// Gives the UTF-8 bytes of a wxString whatever the locale, so the paths can be compared with
// std::string and handed to fs::u8path.
std::string utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}
} // namespace

// On every system: a program folder that takes no file sends the log to the user's log folder, made as
// needed (on Windows %LOCALAPPDATA%\serialtest\logs), and the run is told the file it got.
TEST(LogFileTest, AFolderThatTakesNoFileSendsTheLogToTheUsersFolder)
{
    namespace fs = std::filesystem;
    // Two levels that do not exist, so opening a file there fails on every system, whatever rights
    // the tests run with.
    const fs::path missing = fs::temp_directory_path() / "serialtest-no-such-folder" / "bin";
    ASSERT_FALSE(fs::exists(missing));
#ifndef _WIN32
    // Not the home of whoever runs the tests (a Wine session's prefix is thrown away anyway).
    const fs::path state = fs::temp_directory_path() / ("serialtest-state-" + std::to_string(::getpid()));
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
#endif
    // Asked for only after XDG_STATE_HOME is set above, so that the expected folder and the one
    // the log goes to come from the same environment.
    const std::string userFolder = userLogFolder();
    ASSERT_FALSE(userFolder.empty());
    wxString problem;
    const std::string path = utf8(createRunLogFile(
        wxString::FromUTF8(missing.u8string() + std::string(1, fs::path::preferred_separator)), wxString(),
        problem));
    EXPECT_TRUE(problem.empty()) << utf8(problem);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.rfind(userFolder, 0), 0u) << path << " is not in " << userFolder;
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(path))) << path;
    // Only the one file goes: on Windows this is the real log folder of the user, which may hold
    // other logs.
    fs::remove(fs::u8path(path));
#ifndef _WIN32
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(state);
#endif
}

#ifndef _WIN32
namespace
{
// Sets an environment variable for the test's duration (unset when value is null).
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer getenv returned.
        const char* old = std::getenv(name);
        hadValue = old != nullptr;
        if (hadValue)
            oldValue = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv(name, oldValue.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // literals.
    const char* name;
    // Tells a variable that was unset from one that was set but empty, as oldValue is empty in
    // both cases.
    bool hadValue = false;
    std::string oldValue;
};

// The names in dir that start with "serialtest-", in the order readdir gives them; an empty list
// if the folder cannot be opened.
std::vector<std::string> logsIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str()))
    {
        while (const dirent* entry = ::readdir(d))
            if (std::string(entry->d_name).rfind("serialtest-", 0) == 0)
                names.push_back(entry->d_name);
        ::closedir(d);
    }
    return names;
}

} // namespace

TEST(LogFileTest, TheLogGoesWhereTheProgramFolderTakesItOrToTheUsersStateFolder)
{
    TempDir tmp;
    const std::string program = tmp.path() + "/program";
    ASSERT_EQ(::mkdir(program.c_str(), 0755), 0);
    const std::string state = tmp.path() + "/state";
    const std::string home = tmp.path() + "/home";
    // Compared with a second listing after the cases, so logs that were already there do not fail
    // the test.
    const std::vector<std::string> usrBinBefore = logsIn("/usr/bin");
    struct
    {
        const char* what;
        std::string programDir;
        std::string chosenDir;
        const char* xdgStateHome; // null: not set
        std::string expectedDir;
    } cases[] = {
        {"a folder it may write to keeps the log", program + "/", "", state.c_str(), program},
        {"an installed program's folder never does", "/usr/bin/", "", state.c_str(), state + "/serialtest"},
        {"nor one under /usr through a relative path", "/usr/bin/../lib/", "", state.c_str(),
         state + "/serialtest"},
        {"a folder that takes no file", tmp.path() + "/missing/", "", state.c_str(), state + "/serialtest"},
        {"without XDG_STATE_HOME, under the home", "/usr/bin/", "", nullptr,
         home + "/.local/state/serialtest"},
        {"a relative XDG_STATE_HOME is ignored", "/usr/bin/", "", "relative",
         home + "/.local/state/serialtest"},
        {"--log-dir chooses, made as needed", program + "/", tmp.path() + "/chosen/a/b", state.c_str(),
         tmp.path() + "/chosen/a/b"},
        {"--log-dir with its separator", "/usr/bin/", tmp.path() + "/chosen/", state.c_str(),
         tmp.path() + "/chosen"},
    };
    // Stays in place over all the cases, so the fallback under the home also ends in the temporary
    // folder.
    const ScopedEnv homeEnv("HOME", home.c_str());
    for (const auto& c : cases)
    {
        // Made anew in each round and undone at its end, so no case sees the value of the one
        // before.
        const ScopedEnv stateEnv("XDG_STATE_HOME", c.xdgStateHome);
        wxString problem;
        const std::string path = utf8(
            createRunLogFile(wxString::FromUTF8(c.programDir), wxString::FromUTF8(c.chosenDir), problem));
        EXPECT_TRUE(problem.empty()) << c.what << ": " << utf8(problem);
        // The text before the last slash must match exactly, so a doubled separator fails:
        // "/chosen//serialtest-x" would leave "/chosen/", not "/chosen".
        EXPECT_EQ(path.substr(0, path.rfind('/')), c.expectedDir) << c.what;
        EXPECT_EQ(path.substr(path.rfind('/') + 1, 11), "serialtest-") << c.what;
        struct stat info;
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << c.what << ": " << path;
    }
    EXPECT_EQ(logsIn("/usr/bin"), usrBinBefore) << "nothing is written under /usr";
    // The user's state folder is the user's alone.
    struct stat info;
    // The cases above made this folder, so the check has to come after the loop.
    ASSERT_EQ(::stat((state + "/serialtest").c_str(), &info), 0);
    // The mask drops the file type bits; 0700 leaves group and others nothing, where a plain 0755
    // would fail.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(LogFileTest, AFolderThatCannotBeMadeIsSaidWithTheSystemsReason)
{
    TempDir tmp;
    // A regular file where a parent folder is needed makes mkdir fail with ENOTDIR even for root,
    // which a folder without write permission would not.
    const std::string file = tmp.path() + "/a-file";
    std::ofstream(file) << "x";
    struct
    {
        const char* what;
        std::string chosenDir;
        const char* xdgStateHome;
    } cases[] = {
        {"--log-dir under a file", file + "/logs", nullptr},
        {"the state folder under a file", "", file.c_str()},
    };
    for (const auto& c : cases)
    {
        const ScopedEnv stateEnv("XDG_STATE_HOME", c.xdgStateHome);
        wxString problem;
        const std::string path =
            utf8(createRunLogFile(wxT("/usr/bin/"), wxString::FromUTF8(c.chosenDir), problem));
        // The slash after the file's name lets one check fit both cases, since the refused folder
        // lies below a-file in each.
        EXPECT_NE(utf8(problem).find("Cannot make the log folder " + file + "/"), std::string::npos)
            << c.what << ": " << utf8(problem);
        EXPECT_NE(utf8(problem).find(": Not a directory"), std::string::npos)
            << c.what << ": " << utf8(problem);
        struct stat info;
        EXPECT_NE(::stat(path.c_str(), &info), 0) << c.what << ": " << path;
        // A failed folder must not send the log back to the program's own folder, here /usr/bin/.
        EXPECT_NE(path.rfind("/usr/", 0), 0u) << c.what << ": " << path;
    }
}
#endif
