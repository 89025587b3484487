#include "services/DirHelper.h"
#include "tests/support/ChildProcess.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

const wxString kApp = wxT("/opt/tool");

struct DirCase
{
    int id;
    const char* path;
};

// Every id with the path it must give for the application directory /opt/tool.
const DirCase kDirs[] = {
    {DIR_GRAPHICS_CACHE, "/opt/tool/graphics/cache"},
    {DIR_LOGS, "/opt/tool/logs"},
    {DIR_GRAPHICS, "/opt/tool/graphics"},
    {DIR_CONFIG, "/opt/tool/config"},
    {DIR_ICONS, "/opt/tool/graphics/icons"},
    {DIR_PROJECTS, "/opt/tool/zorxprojects"},
    {DIR_APP, "/opt/tool"},
    {DIR_WEBCACHE, "/opt/tool/webcache"},
    {DIR_CONFIGLETS, "/opt/tool/configlets"},
    {DIR_CONFIGFILTERS, "/opt/tool/configfilters"},
    {DIR_HOTKEYS, "/opt/tool/config/hotkeys"},
    {DIR_DEFAULT_FIRMWARE_CONFIGS, "/opt/tool/defaultfirmwareconfigs"},
};

std::string str(const wxString& s)
{
    return std::string(s.utf8_str());
}

void touch(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fclose(f);
}

struct tm makeTm(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

} // namespace

// Runs in a freshly started copy of the test binary, so the registry has never been filled there.
TEST(DirHelperTest, EveryIdIsEmptyBeforeInit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool allEmpty = true;
            for (int id = -1; id <= 12; ++id)
                allEmpty =
                    allEmpty && DirHelper::getDir(id, false).empty() && DirHelper::getDir(id, true).empty();
            std::exit(allEmpty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// These tables expect the POSIX separator "/"; on Windows it is "\\", and the Windows expectations come
// with the Windows port.
#ifndef _WIN32
TEST(DirHelperTest, SeparatorIsTheSlashOnPosix)
{
    EXPECT_EQ(str(DirHelper::getSeparator()), "/");
}

TEST(DirHelperTest, AllTwelvePathsWithAndWithoutSeparator)
{
    DirHelper::init(kApp);
    for (const DirCase& c : kDirs)
    {
        EXPECT_EQ(str(DirHelper::getDir(c.id, false)), c.path) << "id " << c.id;
        EXPECT_EQ(str(DirHelper::getDir(c.id, true)), std::string(c.path) + "/") << "id " << c.id;
    }
}

#endif

TEST(DirHelperTest, UnknownIdsGiveEmptyTextAndInsertNothing)
{
    DirHelper::init(kApp);
    for (int id : {12, -1, 100})
    {
        EXPECT_TRUE(DirHelper::getDir(id, false).empty()) << id;
        EXPECT_TRUE(DirHelper::getDir(id, true).empty()) << id;
        // Asking twice still finds nothing: the first look-up did not create an entry.
        EXPECT_TRUE(DirHelper::getDir(id, true).empty()) << id;
    }
}

// The POSIX separator again.
#ifndef _WIN32
TEST(DirHelperTest, ApplicationDirectoryIsKeptVerbatim)
{
    struct Case
    {
        const char* appDir;
        const char* app;
        const char* appWithSep;
        const char* logs;
        const char* hotkeys;
    };
    const Case cases[] = {
        // A trailing separator is not removed: composed paths get two in a row.
        {"/opt/tool/", "/opt/tool/", "/opt/tool//", "/opt/tool//logs", "/opt/tool//config/hotkeys"},
        // An empty directory gives root-relative composed paths and the separator alone for DIR_APP.
        {"", "", "/", "/logs", "/config/hotkeys"},
        {"relative dir", "relative dir", "relative dir/", "relative dir/logs", "relative dir/config/hotkeys"},
    };
    for (const Case& c : cases)
    {
        DirHelper::init(wxString::FromUTF8(c.appDir));
        EXPECT_EQ(str(DirHelper::getDir(DIR_APP, false)), c.app) << c.appDir;
        EXPECT_EQ(str(DirHelper::getDir(DIR_APP, true)), c.appWithSep) << c.appDir;
        EXPECT_EQ(str(DirHelper::getDir(DIR_LOGS, false)), c.logs) << c.appDir;
        EXPECT_EQ(str(DirHelper::getDir(DIR_HOTKEYS, false)), c.hotkeys) << c.appDir;
    }
}

TEST(DirHelperTest, SecondInitReplacesAllEntries)
{
    DirHelper::init(wxT("/first"));
    DirHelper::init(wxT("/second/place"));
    for (const DirCase& c : kDirs)
    {
        const std::string expected =
            "/second/place" + std::string(c.path).substr(std::string("/opt/tool").size());
        EXPECT_EQ(str(DirHelper::getDir(c.id, false)), expected) << "id " << c.id;
    }
}

#endif

TEST(DirHelperTest, UniqueNameParts)
{
    const wxString dir = wxT("/nonexistent-serialtest-dir/");
    const struct tm early = makeTm(2009, 12, 7, 9, 5, 3);
    const struct tm late = makeTm(987, 1, 2, 23, 59, 58);
    struct Case
    {
        const char* fileName;
        bool withTime;
        bool withDate;
        const struct tm* now;
        const char* expected;
    };
    const Case cases[] = {
        {"serialtest.txt", true, true, &early,
         "/nonexistent-serialtest-dir/serialtest-2009.12.07-09.05.03.txt"},
        // The year gets no leading zeros; the date always precedes the time.
        {"serialtest.txt", true, true, &late,
         "/nonexistent-serialtest-dir/serialtest-987.01.02-23.59.58.txt"},
        {"serialtest.txt", false, true, &early, "/nonexistent-serialtest-dir/serialtest-2009.12.07.txt"},
        {"serialtest.txt", true, false, &early, "/nonexistent-serialtest-dir/serialtest-09.05.03.txt"},
        {"serialtest.txt", false, false, &early, "/nonexistent-serialtest-dir/serialtest.txt"},
        // Only the last component of the name counts; the directory comes from dir.
        {"/somewhere/else/run.log", false, false, &early, "/nonexistent-serialtest-dir/run.log"},
        {"sub/run.log", true, false, &early, "/nonexistent-serialtest-dir/run-09.05.03.log"},
        // No dot, no extension part.
        {"capture", true, true, &early, "/nonexistent-serialtest-dir/capture-2009.12.07-09.05.03"},
        // The extension is what follows the last dot.
        {"a.b.c", false, true, &early, "/nonexistent-serialtest-dir/a.b-2009.12.07.c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(DirHelper::makeUniqueFileName(wxString::FromUTF8(c.fileName), dir, c.withTime,
                                                    c.withDate, *c.now)),
                  c.expected)
            << c.fileName;
}

TEST(DirHelperTest, UniqueNameFollowsTheClock)
{
    // The name must come from one reading taken during the call; retry if the second turned meanwhile.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const wxString before =
            DirHelper::makeUniqueFileName(wxT("x.txt"), wxT("/d/"), true, true, *wxDateTime::GetTmNow());
        const wxString actual = DirHelper::makeUniqueFileName(wxT("x.txt"), wxT("/d/"), true, true);
        const wxString after =
            DirHelper::makeUniqueFileName(wxT("x.txt"), wxT("/d/"), true, true, *wxDateTime::GetTmNow());
        if (before == after)
        {
            EXPECT_EQ(str(actual), str(before));
            return;
        }
    }
    FAIL() << "the clock kept turning over during the check";
}

TEST(DirHelperTest, CounterChainWhileNamesAreTaken)
{
    TempDir tmp;
    const wxString dir = wxString::FromUTF8(tmp.path() + "/");
    const struct tm now = makeTm(2026, 3, 4, 5, 6, 7);
    const std::string stem = tmp.path() + "/serialtest-2026.03.04-05.06.07";

    EXPECT_EQ(str(DirHelper::makeUniqueFileName(wxT("serialtest.txt"), dir, true, true, now)), stem + ".txt");
    touch(stem + ".txt");
    EXPECT_EQ(str(DirHelper::makeUniqueFileName(wxT("serialtest.txt"), dir, true, true, now)),
              stem + "-0.txt");
    touch(stem + "-0.txt");
    EXPECT_EQ(str(DirHelper::makeUniqueFileName(wxT("serialtest.txt"), dir, true, true, now)),
              stem + "-1.txt");

    // Without an extension the counter goes at the very end.
    touch(tmp.path() + "/capture");
    EXPECT_EQ(str(DirHelper::makeUniqueFileName(wxT("capture"), dir, false, false, now)),
              tmp.path() + "/capture-0");
}

TEST(DirHelperTest, NameWithNulEndsAtTheNulAndStillFindsAFreeName)
{
    // Everything after a NUL is invisible to the file system; the counter must not go there.
    TempDir tmp;
    const wxString dir = wxString::FromUTF8(tmp.path() + "/");
    touch(tmp.path() + "/a");
    const wxString name(L"a\0b.txt", 7);
    const struct tm now = makeTm(2026, 3, 4, 5, 6, 7);
    EXPECT_EQ(str(DirHelper::makeUniqueFileName(name, dir, false, false, now)), tmp.path() + "/a-0");
}
