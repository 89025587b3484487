// The limits as the command line gives them: every accepted form read to its bound, and every value that
// does not read refused with a message that names the limit and what it takes.
#include "app/judge/Limits.h"

#include <gtest/gtest.h>

#include <string>

TEST(LimitsTest, ReadsEveryAcceptedForm)
{
    struct Case
    {
        const char* text;
        LimitName name;
        // The bound is in the limit's own unit, whatever unit was typed: p99 and max are kept in
        // milliseconds, so "0.2s" reads as 200, while outage is kept in seconds, so "500ms" reads
        // as 0.5.
        double bound;
        // True only for a dropped limit given with %, where 0.5 stays 0.5 and the flag tells a
        // share from a count. A share limit turns its % into a fraction instead, so "share=95%"
        // gives 0.95 and false.
        bool percent;
    };
    const Case cases[] = {
        {"dropped=0.5%", LimitName::Dropped, 0.5, true}, {"dropped=100%", LimitName::Dropped, 100, true},
        {"dropped=3", LimitName::Dropped, 3, false},     {"dropped=0", LimitName::Dropped, 0, false},
        {"p99=40ms", LimitName::P99, 40, false},         {"p99=0.2s", LimitName::P99, 200, false},
        {"p99=1.5ms", LimitName::P99, 1.5, false},       {"max=200ms", LimitName::Max, 200, false},
        {"max=2s", LimitName::Max, 2000, false},         {"rate=25", LimitName::Rate, 25, false},
        {"rate=29.5", LimitName::Rate, 29.5, false},     {"share=0.95", LimitName::Share, 0.95, false},
        {"share=95%", LimitName::Share, 0.95, false},    {"share=1", LimitName::Share, 1, false},
        {"outages=0", LimitName::Outages, 0, false},     {"outage=2s", LimitName::Outage, 2, false},
        {"outage=500ms", LimitName::Outage, 0.5, false}, {"lineErrors=0", LimitName::LineErrors, 0, false},
        {"outOfStep=4", LimitName::OutOfStep, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Each row needs its own Limits: several rows share a name, and a name given a second time
        // is refused.
        Limits limits;
        std::string error;
        ASSERT_TRUE(limits.add(c.text, error)) << error;
        // An assertion rather than an expectation, since the next line indexes the first entry.
        ASSERT_EQ(limits.size(), 1u);
        const Limit& limit = limits.list()[0];
        EXPECT_EQ(limit.name, c.name);
        EXPECT_DOUBLE_EQ(limit.bound, c.bound);
        EXPECT_EQ(limit.percent, c.percent);
        EXPECT_EQ(limit.text, c.text);
    }
}

TEST(LimitsTest, RefusesWhatDoesNotReadNamingTheLimitAndItsForms)
{
    struct Case
    {
        const char* text;
        const char* said; // a part of the message: the limit and its forms
    };
    // A known name with a bad value gets the forms of that limit, even when the "=" is missing; an
    // unknown, empty or wrongly cased name gets the list of all limits. The values are near
    // misses: no unit, a sign, an exponent, a space, hexadecimal, or just out of range, such as
    // 101% or a share of 1.5.
    const Case cases[] = {
        {"p99=40",
         "option --limit p99 takes an answer time with ms or s (40ms, 0.2s), at most, not \"p99=40\""},
        {"p99=", "option --limit p99 takes an answer time"},
        {"p99", "option --limit p99 takes an answer time"},
        {"p99=-5ms", "option --limit p99 takes"},
        {"p99=1e3ms", "option --limit p99 takes"},
        {"p99=40 ms", "option --limit p99 takes"},
        {"max=fast", "option --limit max takes an answer time"},
        {"dropped=0.5", "option --limit dropped takes a share of the requests with % (0.5%) or a count (3)"},
        {"dropped=101%", "option --limit dropped takes"},
        {"dropped=%", "option --limit dropped takes"},
        {"dropped=0x3", "option --limit dropped takes"},
        {"rate=25/s", "option --limit rate takes answers per second (25), at least"},
        {"rate=", "option --limit rate takes"},
        {"share=1.5",
         "option --limit share takes a share of the wire limit from 0 to 1 or with % (0.95, 95%)"},
        {"share=120%", "option --limit share takes"},
        {"outages=1.5", "option --limit outages takes a count of port outages (0)"},
        {"outage=2", "option --limit outage takes the port's time gone in all with ms or s (2s, 500ms)"},
        {"lineErrors=many", "option --limit lineErrors takes a count of line errors (0)"},
        {"outOfStep=-1", "option --limit outOfStep takes a count"},
        {"latency=40ms", "option --limit takes NAME=VALUE, one of dropped=0.5% or dropped=3, p99=40ms, "
                         "max=200ms, rate=25, share=0.95, outages=0, outage=2s, lineErrors=0, outOfStep=0; "
                         "not \"latency=40ms\""},
        {"P99=40ms", "option --limit takes NAME=VALUE, one of"},
        {"=3", "option --limit takes NAME=VALUE"},
        {"", "option --limit takes NAME=VALUE"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Limits limits;
        std::string error;
        EXPECT_FALSE(limits.add(c.text, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        // A refused argument must leave no entry behind, not even one half filled in.
        EXPECT_TRUE(limits.empty());
    }
}

TEST(LimitsTest, KeepsTheOrderGivenAndRefusesANameGivenTwice)
{
    Limits limits;
    std::string error;
    ASSERT_TRUE(limits.add("p99=40ms", error));
    ASSERT_TRUE(limits.add("dropped=3", error));
    // The repeat has another form and value than the first, so it is the name alone that makes it
    // a duplicate.
    EXPECT_FALSE(limits.add("dropped=0.5%", error));
    EXPECT_EQ(error, "option --limit dropped is given twice");
    ASSERT_EQ(limits.size(), 2u);
    // p99 comes first because it was added first, although the message for unknown names lists
    // dropped before it.
    EXPECT_EQ(limits.list()[0].name, LimitName::P99);
    EXPECT_EQ(limits.list()[1].name, LimitName::Dropped);
    // The refused repeat must not overwrite the first value: the bound is still 3, not 0.5.
    EXPECT_DOUBLE_EQ(limits.list()[1].bound, 3);
    ASSERT_NE(limits.find(LimitName::Dropped), nullptr);
    // A limit that was not given is found as null, so callers have to check before they use the
    // result.
    EXPECT_EQ(limits.find(LimitName::Rate), nullptr);
}
