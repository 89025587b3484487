#include "app/run/PortWatch.h"

#include "app/run/LineErrorTally.h"
#include "app/run/RunTimeline.h"
#include "tests/app/run/RunParts.h"

#include <gtest/gtest.h>

namespace
{
TEST(PortWatchTest, ABudgetOfErrorsWithNoByteBetweenIsAPortThatIsGone)
{
    RunParts parts(4, 3);
    PortWatch watch(parts.run);
    EXPECT_FALSE(watch.gone());
    EXPECT_FALSE(watch.errorRead());
    EXPECT_FALSE(watch.errorRead());
    watch.byteRead(); // a byte between: the count starts again
    EXPECT_FALSE(watch.errorRead());
    EXPECT_FALSE(watch.errorRead());
    EXPECT_FALSE(watch.gone());
    EXPECT_FALSE(watch.errorRead());
    EXPECT_TRUE(watch.gone());
    // Only a run that rides it out takes it for an outage.
    EXPECT_FALSE(watch.goneToRideOut());
}

struct OutageCase
{
    const char* name;
    int opensAfter; // failed opens before it is back (-1: never)
    bool stopped;   // a stop came before the outage
    RunEnd end;
    bool back;
    std::vector<std::string> events; // gone, back, failures
    double atLeastSec;               // the outage's length, at least (the attempts are 100 ms apart)
};

class PortWatchOutage : public ::testing::TestWithParam<OutageCase>
{
};

TEST_P(PortWatchOutage, ClosesThePortAndOpensItAgainUntilItIsBack)
{
    const OutageCase& c = GetParam();
    RunParts parts(4, 2);
    parts.settings.reopen = true;
    parts.settings.reopenLimit = std::chrono::milliseconds(500);
    parts.port.opensAfter = c.opensAfter;
    parts.port.stop = c.stopped ? 1 : 0;
    PortWatch watch(parts.run);
    LineErrorTally tally;
    RunTimeline timeline(parts.run);
    watch.errorRead();
    watch.errorRead();
    ASSERT_TRUE(watch.goneToRideOut());
    EXPECT_EQ(watch.rideOut(tally, timeline), c.end);
    EXPECT_EQ(parts.port.closes, 1);
    std::vector<std::string> seen;
    for (const std::string& note : parts.events.notes)
        if (note == "gone" || note == "back")
            seen.push_back(note);
        else if (note.rfind("failure", 0) == 0) // up to its figures
            seen.push_back(note.substr(0, note.find_first_of("0123456789") - 1));
    EXPECT_EQ(seen, c.events);
    ASSERT_EQ(parts.record.outages.size(), 1u);
    const Outage& outage = parts.record.outages[0];
    EXPECT_EQ(outage.back, c.back);
    EXPECT_EQ(outage.reason, "the port reports only errors"); // a port that cannot say why
    EXPECT_GE(outage.seconds, c.atLeastSec);
    // The port is looked for no longer than its limit, with a margin for a busy machine.
    EXPECT_LT(outage.seconds, 5.0);
    // After it is back, errors count from none.
    EXPECT_FALSE(watch.gone() && c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Outages, PortWatchOutage,
    ::testing::Values(
        OutageCase{"BackAtTheThirdAttempt", 2, false, RunEnd::Completed, true, {"gone", "back"}, 0.25},
        OutageCase{"NeverBack",
                   -1,
                   false,
                   RunEnd::PortLost,
                   false,
                   {"gone", "failure Serial port not back after"},
                   0.45},
        OutageCase{"StoppedMeanwhile", 0, true, RunEnd::Interrupted, false, {"gone"}, 0.0}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return info.param.name; });
} // namespace
