// The best latency timer value from a table of short runs, one per value.
#include "app/diagnosis/LatencyChoice.h"

#include <gtest/gtest.h>

namespace
{
TEST(LatencyChoice, NamesTheBest)
{
    const struct
    {
        const char* name;
        std::vector<LatencyTrial> trials;
        int best;
    } cases[] = {
        {"fastest", {{1, 28.6, 35.2, 1.0}, {2, 28.0, 36.5, 1.0}, {16, 20.8, 49.0, 1.0}}, 1},
        // Rates within 2 % are equal: the lower p99, then the larger timer (fewer USB transfers).
        {"equal rates, lower p99", {{1, 28.6, 36.0, 1.0}, {2, 28.5, 35.0, 1.0}, {4, 28.4, 37.0, 1.0}}, 2},
        {"equal everything", {{1, 28.6, 35.0, 1.0}, {2, 28.6, 35.0, 1.0}, {4, 28.5, 35.1, 1.0}}, 4},
        // A value that loses answers does not win on speed.
        {"drops lose", {{1, 29.0, 35.0, 0.95}, {2, 28.0, 36.0, 1.0}, {16, 20.0, 49.0, 1.0}}, 2},
        {"one value", {{8, 25.0, 40.0, 0.5}}, 8},
    };
    for (const auto& c : cases)
    {
        std::string why;
        EXPECT_EQ(bestLatencyValue(c.trials, why), c.best) << c.name;
        EXPECT_EQ(why.rfind(std::to_string(c.best) + " ms: ", 0), 0u) << why;
    }
    std::string why = "stale";
    EXPECT_EQ(bestLatencyValue({}, why), -1);
    EXPECT_TRUE(why.empty());
}
} // namespace
