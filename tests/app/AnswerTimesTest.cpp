// The answer-time statistics: what a script and the log read of them.
#include "app/run/AnswerTimes.h"

#include <gtest/gtest.h>

TEST(AnswerTimesTest, SummaryOfNoAnswersIsAllZero)
{
    const AnswerTimes::Summary s = AnswerTimes().summary();
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.maxUs, 0u);
    EXPECT_EQ(s.gapPosition, 0u);
}

TEST(AnswerTimesTest, MedianPercentilesAndTheLongestGap)
{
    struct
    {
        std::vector<uint64_t> times;
        double median;
        uint64_t p90, p99;
    } cases[] = {
        {{7}, 7, 7, 7},
        {{4, 2}, 3, 4, 4},
        {{30, 10, 20}, 20, 30, 30},
        // 1..100 in reverse: the 90th nearest rank is 90, the 99th is 99.
        {{}, 50.5, 90, 99},
    };
    for (uint64_t t = 100; t >= 1; --t)
        cases[3].times.push_back(t);
    for (const auto& c : cases)
    {
        AnswerTimes times;
        for (const uint64_t t : c.times)
            times.add(t, 0, 0);
        const AnswerTimes::Summary s = times.summary();
        EXPECT_EQ(s.count, c.times.size());
        EXPECT_DOUBLE_EQ(s.medianUs, c.median) << c.times.size();
        EXPECT_EQ(s.p90Us, c.p90) << c.times.size();
        EXPECT_EQ(s.p99Us, c.p99) << c.times.size();
    }
    AnswerTimes times;
    times.add(1000, 0, 0);   // one byte: no gap
    times.add(2000, 300, 5); // the longest, first seen
    times.add(1500, 300, 9); // as long: the first stays
    times.add(1200, 100, 2);
    const AnswerTimes::Summary s = times.summary();
    EXPECT_EQ(s.minUs, 1000u);
    EXPECT_EQ(s.maxUs, 2000u);
    EXPECT_DOUBLE_EQ(s.meanUs, 1425.0);
    EXPECT_EQ(s.longestGapUs, 300u);
    EXPECT_EQ(s.gapPosition, 5u);
    EXPECT_EQ(s.gapAnswer, 1u);
}
