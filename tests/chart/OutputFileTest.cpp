// The output writer against what may already stand at an output's path: links, devices, FIFOs, files
// with their own mode, owner and other names. Nothing there may be destroyed, and no temporary file may
// stay behind, also when a stop signal comes in the middle.
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"
#include "platform/TemporaryName.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat lstatOf(const std::string& path)
{
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}
} // namespace

// A symbolic link, also one whose target does not exist yet: the target gets the content, the link stays.
TEST(OutputFile, WritesThroughASymbolicLinkToItsTarget)
{
    TempDir dir;
    const std::string target = dir.path() + "/target.svg";
    std::ofstream(target) << "earlier";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink("target.svg", dir.path() + "/link.svg");
    fs::create_symlink("new.svg", dir.path() + "/dangling.svg");
    std::string reason;
    ASSERT_TRUE(writeOutputFile(dir.path() + "/link.svg", "chart", reason)) << reason;
    ASSERT_TRUE(writeOutputFile(dir.path() + "/dangling.svg", "other", reason)) << reason;
    EXPECT_TRUE(S_ISLNK(lstatOf(dir.path() + "/link.svg").st_mode));
    EXPECT_TRUE(S_ISLNK(lstatOf(dir.path() + "/dangling.svg").st_mode));
    EXPECT_EQ(readFile(target), "chart");
    EXPECT_EQ(lstatOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(dir.path() + "/new.svg"), "other");
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"dangling.svg", "link.svg", "new.svg", "target.svg"}));
}

// A regular file is replaced whole and keeps its mode and (where allowed: as root) its owner and group;
// one with a second name (a hard link) is written in place, so both names keep showing it.
TEST(OutputFile, AFileKeepsItsModeOwnerAndOtherNames)
{
    TempDir dir;
    const std::string file = dir.path() + "/result.json";
    std::ofstream(file) << "a longer earlier content";
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    const bool root = ::geteuid() == 0;
    if (root)
    {
        ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    }
    std::string reason;
    ASSERT_TRUE(writeOutputFile(file, "new", reason)) << reason;
    const struct stat st = lstatOf(file);
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root)
    {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }

    ASSERT_EQ(::link(file.c_str(), (dir.path() + "/other-name.json").c_str()), 0);
    ASSERT_TRUE(writeOutputFile(file, "again", reason)) << reason;
    EXPECT_EQ(readFile(dir.path() + "/other-name.json"), "again");
    EXPECT_EQ(lstatOf(file).st_nlink, 2u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"other-name.json", "result.json"}));
}

// A FIFO is written in place for its reader; with no reader it is an error at once, not a hang. A device
// (made in the test folder, as root) stays the device; one that refuses the bytes gives its reason.
TEST(OutputFile, FifosAndDevicesAreWrittenInPlace)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/chart.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string reason;
    EXPECT_FALSE(writeOutputFile(fifo, "nobody reads", reason));
    EXPECT_EQ(reason, "No such device or address");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(writeOutputFile(fifo, "through the fifo", reason)) << reason;
    char buffer[64] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 16);
    EXPECT_EQ(std::string(buffer), "through the fifo");
    ::close(reader);
    EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));

    if (::geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    const std::string null = dir.path() + "/null";
    const std::string full = dir.path() + "/full";
    ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    EXPECT_TRUE(writeOutputFile(null, "gone", reason)) << reason;
    EXPECT_TRUE(S_ISCHR(lstatOf(null).st_mode));
    EXPECT_EQ(lstatOf(null).st_rdev, makedev(1, 3));
    EXPECT_FALSE(writeOutputFile(full, "no room", reason));
    EXPECT_EQ(reason, "No space left on device");
    EXPECT_TRUE(S_ISCHR(lstatOf(full).st_mode));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"chart.fifo", "full", "null"}));
}

// A path that names one of the program's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is
// that stream: a file opened for appending keeps what it held and gets the output after it, a pipe gets
// it through. Each path is checked before and written after, as a run does.
TEST(OutputFile, APathNamingADescriptorIsWrittenAsThatStream)
{
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"})
    {
        SCOPED_TRACE(prefix);
        TempDir dir;
        const std::string results = dir.path() + "/results.txt";
        std::ofstream(results) << "kept\n";
        const int appended = ::open(results.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appended, 0);
        std::string reason;
        EXPECT_TRUE(outputCanBeMade(prefix + std::to_string(appended), reason)) << reason;
        EXPECT_TRUE(writeOutputFile(prefix + std::to_string(appended), "added\n", reason)) << reason;
        ::close(appended);
        EXPECT_EQ(readFile(results), "kept\nadded\n");

        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        EXPECT_TRUE(outputCanBeMade(prefix + std::to_string(ends[1]), reason)) << reason;
        EXPECT_TRUE(writeOutputFile(prefix + std::to_string(ends[1]), "through the pipe", reason)) << reason;
        ::close(ends[1]);
        char buffer[64] = {};
        EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 16);
        EXPECT_EQ(std::string(buffer), "through the pipe");
        ::close(ends[0]);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"results.txt"}));
    }
}

// Any name the file system takes works, also one so long that the temporary name beside it would not fit
// (up to 255 bytes, in UTF-8 too): the temporary name is cut to fit, never in the middle of a character.
TEST(OutputFile, LongNamesWork)
{
    TempDir dir;
    const std::string euro = "\xe2\x82\xac";
    std::string utf8;
    while (utf8.size() + euro.size() <= 250)
        utf8 += euro;
    for (const std::string& name : {std::string(245, 'j'), std::string(255, 's'), utf8 + ".json"})
    {
        SCOPED_TRACE(name.size());
        const std::string path = dir.path() + "/" + name;
        std::string reason;
        EXPECT_TRUE(outputCanBeMade(path, reason)) << reason;
        EXPECT_TRUE(writeOutputFile(path, "first", reason)) << reason;
        EXPECT_TRUE(writeOutputFile(path, "second", reason)) << reason;
        EXPECT_EQ(readFile(path), "second");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
        ::unlink(path.c_str());
    }
    const std::string cut = temporaryNameBeside(dir.path() + "/" + utf8 + ".json", "/", 4294967295ul, 99);
    const std::string tempName = cut.substr(cut.find_last_of('/') + 1);
    EXPECT_LE(tempName.size(), 255u);
    EXPECT_EQ(tempName.find(".tmp-4294967295-99"), tempName.size() - 18);
    EXPECT_EQ((tempName.size() - 1 - 18) % euro.size(), 0u) << "cut inside a character";
}

// A stop signal while the temporary file exists waits until it replaced its target: the handler (which in
// the program may end it) never finds the temporary file, and the target is whole.
namespace
{
std::string signalTemp;
std::string signalTarget;
volatile std::sig_atomic_t handled = 0;
volatile std::sig_atomic_t tempSeenByHandler = 0;
volatile off_t targetSizeInHandler = -1;

void onSignal(int)
{
    handled = 1;
    tempSeenByHandler = ::access(signalTemp.c_str(), F_OK) == 0;
    struct stat st;
    if (::stat(signalTarget.c_str(), &st) == 0)
        targetSizeInHandler = st.st_size;
}
} // namespace

TEST(OutputFile, AStopSignalWaitsUntilTheFileIsWhole)
{
    TempDir dir;
    const ChildResult child = runInChild(
        [&]
        {
            signalTarget = dir.path() + "/big.svg";
            signalTemp = dir.path() + "/.big.svg.tmp-" + std::to_string(::getpid()) + "-0";
            struct sigaction action = {};
            action.sa_handler = onSignal;
            ::sigaction(SIGINT, &action, nullptr);
            const pthread_t writer = ::pthread_self();
            std::atomic<bool> done{false};
            // Sends the signal to the writing thread as soon as the temporary file appears.
            std::thread sender(
                [&]
                {
                    while (!done && ::access(signalTemp.c_str(), F_OK) != 0)
                        std::this_thread::yield();
                    if (!done)
                        ::pthread_kill(writer, SIGINT);
                });
            const std::string content(64 * 1024 * 1024, 'x');
            std::string reason;
            EXPECT_TRUE(writeOutputFile(signalTarget, content, reason)) << reason;
            done = true;
            sender.join();
            EXPECT_EQ(handled, 1);
            EXPECT_EQ(tempSeenByHandler, 0);
            EXPECT_EQ(targetSizeInHandler, static_cast<off_t>(content.size()));
        });
    EXPECT_EQ(child.exitCode, 0) << child.stderrText;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"big.svg"});
}

// Outputs and inputs are compared as files: through links and other spellings, also before they exist.
TEST(OutputFile, SameFileComparesFilesNotSpellings)
{
    TempDir dir;
    const std::string d = dir.path();
    std::ofstream(d + "/a.txt") << "log";
    std::ofstream(d + "/b.txt") << "log";
    fs::create_directory(d + "/sub");
    fs::create_symlink("a.txt", d + "/link.txt");
    fs::create_symlink("future.svg", d + "/to-future.svg");
    ASSERT_EQ(::link((d + "/a.txt").c_str(), (d + "/hard.txt").c_str()), 0);
    const struct
    {
        std::string a, b;
        bool same;
    } cases[] = {
        {d + "/a.txt", d + "/a.txt", true},
        {d + "/a.txt", d + "/sub/../a.txt", true},
        {d + "/a.txt", d + "/link.txt", true},
        {d + "/a.txt", d + "/hard.txt", true},
        {d + "/a.txt", d + "/b.txt", false},
        {d + "/future.svg", d + "/./future.svg", true},
        {d + "/future.svg", d + "/to-future.svg", true},
        {d + "/future.svg", d + "/sub/future.svg", false},
        {d + "/a.txt", d + "/missing/x", false},
        {"/dev/null", "/dev/null", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameFile(c.a, c.b), c.same) << c.a << " / " << c.b;
}
