// The latency timer of an FTDI adapter in a fake sysfs tree: set, given back at the end and after a run
// that died, and the reasons where it cannot be set.
#include "serial/LatencyTimer.h"
#include "tests/serial/FakeSysTree.h"
#include "tests/support/PtyDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Reads the whole file as it stands, newline included, so "16\n" has to match exactly. A file that
// cannot be opened gives an empty string, not a failure.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the text a sysfs dev attribute holds, major and minor in decimal with a colon between, as
// in "136:3" for a pseudo-terminal. An empty string means that stat failed.
std::string numberOf(const std::string& device)
{
    struct stat st;
    if (::stat(device.c_str(), &st) != 0)
        return "";
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// An FTDI at ttyUSB0 (timer 16) and a CDC device at ttyACM0, each with a real pseudo-terminal's number, so
// that the port is found by its device as on a real system.
class LatencyTimerTree : public ::testing::Test
{
protected:
    // Runs before each test, so every one starts from a fresh tree with the timer at 16 and no
    // restore file. The assertions stop a test whose terminals or tree could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(ftdiPty.ok() && acmPty.ok());
        t.usb({"ttyUSB0", "ftdi_sio", true, "0403", "6001", "FTDI", "FT232R USB UART", "A1", "16\n", ""},
              "1-1", numberOf(ftdiPty.path()));
        // The empty latency text leaves this device without a latency_timer file.
        t.usb({"ttyACM0", "cdc_acm", false, "2341", "0043", "Arduino", "Uno", "B2", "", ""}, "1-2",
              numberOf(acmPty.path()));
        // The FTDI is laid out as a usb-serial port, which puts its attribute in the ttyUSB0
        // directory below interface 1-1:1.0. Reading it back at once proves that this path,
        // spelled out by hand, is the one the tree made.
        timerFile = t.sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer";
        ASSERT_EQ(slurp(timerFile), "16\n");
        restoreFile = t.dir.path() + "/serialtest-latency-restore.txt";
    }

    PtyDevice ftdiPty;
    PtyDevice acmPty;
    FakeTree t;
    std::string timerFile;
    std::string restoreFile;
};

// The inner block ends the timer's life before the last two checks, so they see what its
// destructor did.
TEST_F(LatencyTimerTree, SetsEachValueAndGivesTheFirstBackAtTheEnd)
{
    {
        LatencyTimer timer(ftdiPty.path(), restoreFile, t.sys, t.dev);
        ASSERT_TRUE(timer.available()) << timer.reason();
        EXPECT_EQ(timer.originalMs(), 16);
        EXPECT_FALSE(fs::exists(restoreFile)) << "nothing to give back before a value is set";
        for (int ms : {1, 2, 4, 8})
        {
            ASSERT_TRUE(timer.set(ms)) << timer.reason();
            EXPECT_EQ(timer.currentMs(), ms);
            EXPECT_EQ(std::stoi(slurp(timerFile)), ms);
            // The value to give back is beside the log while the timer is changed.
            const std::string kept = slurp(restoreFile);
            // On the second pass the timer already stands at 1, yet the file must still say 16:
            // the value kept is the one found at the start, not the one before each set.
            EXPECT_NE(kept.find("value=16\n"), std::string::npos) << kept;
            EXPECT_NE(kept.find("path=" + timer.path() + "\n"), std::string::npos) << kept;
        }
    }
    EXPECT_EQ(slurp(timerFile), "16\n");
    EXPECT_FALSE(fs::exists(restoreFile));
}

TEST_F(LatencyTimerTree, RestoreGivesItBackOnceAndLeavesNothing)
{
    LatencyTimer timer(ftdiPty.path(), restoreFile, t.sys, t.dev);
    ASSERT_TRUE(timer.set(2)) << timer.reason();
    EXPECT_TRUE(timer.restore());
    EXPECT_EQ(timer.currentMs(), 16);
    EXPECT_FALSE(fs::exists(restoreFile));
    // A second restore has nothing left to give back and still counts as success.
    EXPECT_TRUE(timer.restore());
}

TEST_F(LatencyTimerTree, ARunThatDiedLeavesTheValueForTheNextStart)
{
    // The child sets the timer and dies without a word: no destructor, no restore.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // _exit skips destructors and exit handlers, so neither the timer nor the child's copy of
        // the fixture cleans up the tree the parent still needs. The exit code carries the result
        // of set, as a failed assertion in the child would not reach the parent.
        LatencyTimer* timer = new LatencyTimer(ftdiPty.path(), restoreFile, t.sys, t.dev);
        ::_exit(timer->set(1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(timerFile), "1\n");
    ASSERT_TRUE(fs::exists(restoreFile));

    // recover is static and gets no timer or tree, only the restore file: the path and the value
    // to write both come from there.
    std::string message;
    EXPECT_TRUE(LatencyTimer::recover(restoreFile, message)) << message;
    EXPECT_EQ(slurp(timerFile), "16\n");
    EXPECT_FALSE(fs::exists(restoreFile));
    EXPECT_NE(message.find("back its value 16 ms"), std::string::npos) << message;
    // Nothing left: nothing to do, nothing said.
    EXPECT_TRUE(LatencyTimer::recover(restoreFile, message));
    // The message still held the text of the first call, so this also shows that recover clears
    // it.
    EXPECT_TRUE(message.empty()) << message;
}

// The first three files are refused for their content: no known header, a path that does not end
// in latency_timer, and 300, which is above the limit of 255. The fourth is well formed, but its
// path does not exist, so the write itself fails.
TEST_F(LatencyTimerTree, RecoverLeavesWhatIsNotOursAndKeepsWhatItCannotGiveBack)
{
    const struct
    {
        const char* name;
        std::string content;
        bool kept;
        const char* says;
    } cases[] = {
        {"foreign file", "hello\n", true, "not a latency timer's value to give back"},
        {"another attribute",
         "serialtest latency timer to give back\npath=" + t.sys +
             "/class/tty/ttyUSB0/device/port_number\nvalue=16\n",
         true, "not a latency timer's value"},
        {"out of range", "serialtest latency timer to give back\npath=" + timerFile + "\nvalue=300\n", true,
         "not a latency timer's value"},
        {"adapter gone",
         "serialtest latency timer to give back\npath=" + t.dir.path() + "/gone/latency_timer\nvalue=16\n",
         true, "could not be given back"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The temporary stream truncates the file left by the case before and closes at the end of
        // the statement, so recover reads the complete content.
        std::ofstream(restoreFile, std::ios::binary) << c.content;
        std::string message;
        EXPECT_FALSE(LatencyTimer::recover(restoreFile, message));
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(fs::exists(restoreFile), c.kept);
        EXPECT_EQ(slurp(restoreFile), c.content) << "left as it was";
        EXPECT_EQ(slurp(timerFile), "16\n");
    }
}

TEST_F(LatencyTimerTree, SaysWhyItCannotAndChangesNothing)
{
    LatencyTimer acm(acmPty.path(), restoreFile, t.sys, t.dev);
    EXPECT_FALSE(acm.available());
    EXPECT_NE(acm.reason().find("not an FTDI (driver cdc_acm)"), std::string::npos) << acm.reason();
    EXPECT_FALSE(acm.set(1));

    // A real terminal that has no entry in the fake tree, so its number matches neither adapter.
    PtyDevice stranger;
    LatencyTimer unknown(stranger.path(), restoreFile, t.sys, t.dev);
    EXPECT_FALSE(unknown.available());
    EXPECT_NE(unknown.reason().find("no latency timer to set"), std::string::npos) << unknown.reason();

    LatencyTimer timer(ftdiPty.path(), restoreFile, t.sys, t.dev);
    // 0 and 256 lie just outside the accepted range at either end.
    EXPECT_FALSE(timer.set(0));
    EXPECT_FALSE(timer.set(256));
    EXPECT_NE(timer.reason().find("1 to 255"), std::string::npos) << timer.reason();
    // No place for the value to give back: the timer is not touched.
    LatencyTimer nowhere(ftdiPty.path(), t.dir.path() + "/no/such/folder/restore.txt", t.sys, t.dev);
    EXPECT_FALSE(nowhere.set(1));
    EXPECT_NE(nowhere.reason().find("left as it is"), std::string::npos) << nowhere.reason();
    // Covers all the refusals above: none of them wrote to the timer or left a restore file.
    EXPECT_EQ(slurp(timerFile), "16\n");
    EXPECT_FALSE(fs::exists(restoreFile));
}

TEST_F(LatencyTimerTree, NoPermissionIsSaidAsSuch)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes a file of any mode";
    ASSERT_EQ(::chmod(timerFile.c_str(), 0444), 0);
    LatencyTimer timer(ftdiPty.path(), restoreFile, t.sys, t.dev);
    // Mode 0444 still lets the value be read, so the timer counts as available and the refusal
    // comes only from set.
    ASSERT_TRUE(timer.available());
    EXPECT_FALSE(timer.set(1));
    EXPECT_NE(timer.reason().find("no permission"), std::string::npos) << timer.reason();
    EXPECT_EQ(slurp(timerFile), "16\n");
    EXPECT_FALSE(fs::exists(restoreFile)) << "nothing changed, nothing to give back";
}
} // namespace
