#pragma once

#include "chart/IntervalLog.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// Checks that the end-to-end tests of serialtest share. Each is a set of expectations on a run and its
// report; a failed one says what the run showed.

// Ended by itself with exit code 0 and one log file; nothing from a sanitizer; every prompt written, even
// those nothing answered; the console shows exactly the messages of the log file. waitsForEnter: it was
// still waiting for the final ENTER when its message came (false where its input was closed before).
// maxSeconds: a bound on the whole run (0: none).
void expectCleanEnd(const ProgramRun& run, bool waitsForEnter = true, double maxSeconds = 0);

// The parameter report for what the run took.
std::vector<std::string> paramReport(const Dialogue& taken);

// The messages of a run in which the port opened, each exactly once and in order: the opening, the
// discard, "error" only where errors are allowed (and then the only-errors end, if it came), the table,
// both reports, the out-of-step line where the run counted any, and the final message. Gives the number
// of "error" messages.
std::size_t expectRunMessages(const RunReport& report, const Dialogue& taken, bool errorsAllowed);

// The counters add up: every request sent ends as received or dropped and has its progress line; the
// table has a row per answer position and its counts sum to the empty reads; the bytes read lie between
// the received answers' and the requests' worth.
void expectCountersAddUp(const RunReport& report, long long requestsSent, long long answerLength);

// The requests that the simulator counted, from its closing statistics ("... after N requests, ...");
// stops it first. -1 when it did not say.
long long requestsSeenBy(Simulator& sim);

// The first member of a table's case: its name (letters and digits only), which names its test and shows
// in test output.
struct NamedCase
{
    const char* name;
};

inline std::ostream& operator<<(std::ostream& os, const NamedCase& c)
{
    return os << c.name;
}

// Names each test of a table after its case's name: the last argument of INSTANTIATE_TEST_SUITE_P.
struct CaseName
{
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// The interval lines of a log, read back as the chart reads them; a line that does not read fails.
std::vector<IntervalLine> intervalsOfLog(const std::string& log);
