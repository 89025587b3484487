#include "services/TimingProbe.h"
#include "tests/support/LoggedRun.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The elapsed milliseconds of an "Execute time" line for the given name, or -1 when the line has another
// shape. Names are compared verbatim, so a name mangled by formatting does not match.
long elapsedOf(const std::string& line, const std::string& name)
{
    const std::string head = "Execute time: ";
    const std::string tail = " ms for function: " + name;
    if (line.size() < head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
    const bool negative = !number.empty() && number[0] == '-';
    if (negative)
        number.erase(0, 1);
    if (number.empty() || !digitsAt(number, 0, number.size()))
        return -1;
    return negative ? -std::stol(number) : std::stol(number);
}

} // namespace

TEST(TimingProbeTest, WritesStartAndElapsedLinesWithTheNameVerbatim)
{
    struct Case
    {
        const char* name;
        bool logStart;
    };
    const std::vector<Case> cases = {
        {"runSerialTest", true},
        {"runSerialTest", false},
        // Percent signs and conversion-looking text must neither be expanded nor eat the elapsed time.
        {"100% %s %d %n %i done", true},
        {"100% %s %d %n %i done", false},
        {"Z\xC3\xBCndung::map()", true},
        {"", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.logStart ? " with start line" : " without start line"));
        const LoggedRun run = runLogged([&] { TimingProbe probe(wxString::FromUTF8(c.name), c.logStart); });
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.unstamped.empty()) << run.unstamped.front();
        for (const std::vector<std::string>* lines : {&run.fileLines, &run.consoleLines})
        {
            ASSERT_EQ(lines->size(), c.logStart ? 2u : 1u);
            if (c.logStart)
            {
                EXPECT_EQ(lines->front(), std::string("Start function: ") + c.name);
            }
            const long elapsed = elapsedOf(lines->back(), c.name);
            EXPECT_GE(elapsed, 0) << lines->back();
            EXPECT_LE(elapsed, 1000) << lines->back();
        }
    }
}

TEST(TimingProbeTest, ElapsedTimeCoversTheScopeInMilliseconds)
{
    const LoggedRun run = runLogged(
        []
        {
            TimingProbe outer(wxT("outer"), true);
            {
                TimingProbe inner(wxT("inner"), false);
                wxThread::Sleep(60);
            }
            wxThread::Sleep(40);
        });
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.fileLines.size(), 3u);
    EXPECT_EQ(run.fileLines[0], "Start function: outer");
    // The inner probe ends first; each reports its own span, in milliseconds, not seconds or microseconds.
    const long inner = elapsedOf(run.fileLines[1], "inner");
    const long outer = elapsedOf(run.fileLines[2], "outer");
    EXPECT_GE(inner, 60) << run.fileLines[1];
    EXPECT_LT(inner, 2000) << run.fileLines[1];
    EXPECT_GE(outer, 100) << run.fileLines[2];
    EXPECT_LT(outer, 2000) << run.fileLines[2];
    EXPECT_GE(outer, inner + 40);
}

TEST(TimingProbeTest, ProbeEndedAtOnceReportsZero)
{
    // A probe that ends within the millisecond it began shows 0. One probe may straddle a millisecond
    // boundary, so make a few and expect 0 from most of them.
    const int probes = 5;
    const LoggedRun run = runLogged(
        []
        {
            for (int i = 0; i < probes; ++i)
                TimingProbe probe(wxT("instant"), false);
        });
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.fileLines.size(), static_cast<std::size_t>(probes));
    int zeros = 0;
    for (const std::string& line : run.fileLines)
    {
        const long elapsed = elapsedOf(line, "instant");
        EXPECT_GE(elapsed, 0) << line;
        if (elapsed == 0)
            ++zeros;
    }
    // Nothing happens between start and end, so one at least comes out 0 (a busy machine may stretch
    // others): a probe that rounded up or measured something else would never show 0.
    EXPECT_GE(zeros, 1);
}
