#include "services/Logger.h"
#include "tests/support/LoggedRun.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// Outside text that a formatter would mangle: percent signs, conversions, a non-ASCII letter.
const char* const trickyText = "50% of %s %d %n %i Z\xC3\xBCndung";

struct LevelCase
{
    int level;
    const char* marking; // what the stream target puts before the text
};

const std::vector<LevelCase> levelCases = {
    {1, "Warning: "}, {2, "Error: "}, {0, ""}, {3, ""}, {-1, ""}, {INT_MIN, ""}, {INT_MAX, ""},
};

} // namespace

TEST(LogLineTest, EachLevelIsMarkedAndTheTextWrittenVerbatim)
{
    const wxString text = wxString::FromUTF8(trickyText);
    const LoggedRun run = runLogged(
        [&]
        {
            for (const LevelCase& c : levelCases)
            {
                Logger::logLine(c.level, text.wc_str());
                Logger::logLine(c.level, text);
            }
        });
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.unstamped.empty()) << run.unstamped.front();
    for (const std::vector<std::string>* lines : {&run.fileLines, &run.consoleLines})
    {
        ASSERT_EQ(lines->size(), 2 * levelCases.size());
        for (std::size_t i = 0; i < levelCases.size(); ++i)
        {
            SCOPED_TRACE("level " + std::to_string(levelCases[i].level));
            const std::string expected = std::string(levelCases[i].marking) + trickyText;
            EXPECT_EQ((*lines)[2 * i], expected) << "text form";
            EXPECT_EQ((*lines)[2 * i + 1], expected) << "wxString form";
        }
    }
}

TEST(LogLineTest, TimedLineIsTheMillisecondStampThenTheText)
{
    struct Case
    {
        int level;
        const char* marking;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, "", trickyText}, {1, "Warning: ", trickyText}, {2, "Error: ", "x"},
        {7, "", ""},         {2, "Error: ", ""},
    };

    // The child notes the millisecond just before and just after each line, so the stamp can be checked
    // against the clock and not only for its shape.
    TempDir tmp;
    const std::string boundsPath = tmp.path() + "/bounds.txt";
    const LoggedRun run = runLogged(
        [&]
        {
            std::ofstream bounds(boundsPath);
            for (const Case& c : cases)
            {
                const wxDateTime before = wxDateTime::UNow();
                Logger::logTimedLine(c.level, wxString::FromUTF8(c.text));
                const wxDateTime after = wxDateTime::UNow();
                // Same second: the stamp must lie between the two readings; otherwise only its shape counts.
                const bool sameSecond = before.GetTicks() == after.GetTicks();
                bounds << sameSecond << ' ' << before.GetMillisecond() << ' ' << after.GetMillisecond()
                       << '\n';
            }
        });
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.unstamped.empty()) << run.unstamped.front();

    std::ifstream bounds(boundsPath);
    ASSERT_EQ(run.fileLines.size(), cases.size());
    ASSERT_EQ(run.consoleLines, run.fileLines);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::string& line = run.fileLines[i];
        const std::string marking = cases[i].marking;
        ASSERT_EQ(line.substr(0, marking.size()), marking) << line;
        const std::string rest = line.substr(marking.size());
        // Exactly three digits, then the text directly, with nothing between.
        ASSERT_TRUE(digitsAt(rest, 0, 3)) << line;
        EXPECT_EQ(rest.substr(3), cases[i].text) << line;

        int sameSecond = 0, before = 0, after = 0;
        ASSERT_TRUE(bounds >> sameSecond >> before >> after);
        const int stamp = std::stoi(rest.substr(0, 3));
        if (sameSecond)
        {
            EXPECT_GE(stamp, before) << line;
            EXPECT_LE(stamp, after) << line;
        }
    }
}
