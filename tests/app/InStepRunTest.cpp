// The real serialtest binary driven by options against a device whose answers do not all come in time:
// a run keeps its requests in step with the answers (the device never gets a request while it is still
// answering, and every answer read is the device's own), says what it set aside, and --no-resync shows
// what happened before. The simulator counts the requests that came while it was answering.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace
{
// With -v: each request's progress line shows the first bytes of its answer, which the checks read.
ProgramRun runWithArguments(std::vector<std::string> arguments)
{
    ProgramRunOptions options;
    options.arguments = std::move(arguments);
    options.arguments.push_back("-v");
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 30000;
    return runProgram(options);
}

// "... N requests while answering" from the simulator's closing statistics; stops it first.
long long requestsWhileAnswering(Simulator& sim)
{
    const std::string stats = sim.stop();
    const std::string suffix = " requests while answering";
    const std::string::size_type end = stats.rfind(suffix);
    const std::string::size_type start = stats.rfind(", ", end);
    if (end == std::string::npos || start == std::string::npos)
        return -1;
    return std::stoll(stats.substr(start + 2, end - start - 2));
}

// The requests whose answers the log lists as received (with -v, a message "answer N: US us" each).
std::vector<long long> receivedRequests(const RunReport& report)
{
    std::vector<long long> requests;
    const std::string prefix = "answer ";
    for (const std::string& m : report.messages)
        if (m.rfind(prefix, 0) == 0 && m.size() > 3 && m.compare(m.size() - 3, 3, " us") == 0)
            requests.push_back(std::stoll(m.substr(prefix.size())));
    return requests;
}

std::vector<long long> allBut(long long count, const std::vector<long long>& left)
{
    std::vector<long long> requests;
    for (long long r = 0; r < count; ++r)
        if (std::find(left.begin(), left.end(), r) == left.end())
            requests.push_back(r);
    return requests;
}

std::string messageStarting(const RunReport& report, const std::string& prefix)
{
    for (const std::string& m : report.messages)
        if (m.rfind(prefix, 0) == 0)
            return m;
    return "<missing>";
}
} // namespace

// A device paced at 19200 baud that stalls after byte 32 of every tenth answer, past the budget, with
// either reader (the sleeping one counts an empty read per millisecond while an answer flows, so it gets
// the larger budget and the longer stall): exactly those answers are dropped, their rest is waited out and
// set aside, so the device never gets a request while it is still answering and every answer read carries
// the device's counter for its own request in byte 0; the stall shows in the table at byte 32, not at 0.
TEST(InStepRunTest, AStallPastTheBudgetDropsOnlyThoseAnswersAndTheRestStayInStep)
{
    struct Case
    {
        const char* reader;
        const char* budget;
        const char* split;
    };
    for (const Case& c : {Case{"prompt", "40", "32:70/10"}, Case{"sleep", "100", "32:150/10"}})
    {
        SCOPED_TRACE(c.reader);
        Simulator sim({"--baud", "19200", "--split", c.split});
        ASSERT_FALSE(sim.device().empty());
        TempDir out;
        const std::string json = out.path() + "/result.json";
        const std::string svg = out.path() + "/chart.svg";
        const ProgramRun run = runWithArguments(
            {"-p", sim.device(), "-n", "29", "-b", c.budget, "--reader", c.reader, "-j", json, "-s", svg});
        ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(requestsWhileAnswering(sim), 0);
        const nlohmann::json doc = nlohmann::json::parse(readFile(json));
        const RunReport report = readRunReport(run);

        EXPECT_EQ(doc["parameters"]["resync"], true);
        // On a busy machine an empty read lasts longer, so a stall may end within the budget and its answer
        // is received whole: the answers dropped are some of the two that stall (both on an idle machine),
        // and everything below counts those.
        const std::vector<long long> received = receivedRequests(report);
        const long long dropped = 29 - static_cast<long long>(received.size());
        EXPECT_TRUE(received == allBut(29, {9, 19}) || received == allBut(29, {9}) ||
                    received == allBut(29, {19}) || received == allBut(29, {}))
            << ::testing::PrintToString(received);
        EXPECT_EQ(doc["result"]["droppedPacketCount"], dropped);
        std::printf("%s reader: %lld of the 2 stalls past the budget\n", c.reader, dropped);
        ASSERT_EQ(report.firstBytes.size(), 29u);
        for (std::size_t i = 0; i < 29; ++i)
        {
            EXPECT_EQ(report.firstBytes[i], i) << "request " << i;
            EXPECT_EQ(report.eighthBytes[i], 8u) << "request " << i;
        }
        const std::vector<unsigned long>& table = report.emptyReadTable;
        ASSERT_EQ(table.size(), 64u);
        EXPECT_EQ(std::max_element(table.begin(), table.end()) - table.begin(), 32);
        // The rests of answers 9 and 19 came before the next request and were set aside: every byte the
        // device sent was read into its answer or set aside.
        const nlohmann::json& result = doc["result"];
        const long long discarded = result["discardedBytes"].get<long long>();
        EXPECT_EQ(result["outOfStep"], dropped);
        EXPECT_EQ(result["readByteSum"].get<long long>() + discarded, 29 * 64);
        EXPECT_EQ(discarded > 0, dropped > 0);
        EXPECT_EQ(result["lateAnswers"], dropped);
        // The answers after the drops are watched past their last byte, and found whole.
        EXPECT_EQ(result["shiftedAnswers"], 0);
        if (dropped > 0)
        {
            EXPECT_GT(result["longestLateMs"].get<double>(), 0.0);
            // The rest comes at the end of the stall, however late a busy machine lets it be read.
            EXPECT_LT(result["longestLateMs"].get<double>(), 1000.0);
            EXPECT_GT(result["budgetForLateAnswers"].get<long long>(), std::stoll(c.budget));
        }
        // Each wait ends after a budget of silence; its empty reads are not in the table.
        EXPECT_GE(result["quietEmptyReads"].get<long long>(), dropped * std::stoll(c.budget));
        EXPECT_EQ(result["emptyReadSum"].get<unsigned long>(),
                  std::accumulate(table.begin(), table.end(), 0ul));

        const auto link = std::find(report.messages.begin(), report.messages.end(), "LINK");
        ASSERT_NE(link, report.messages.end());
        ASSERT_GE(report.messages.end() - link, 13);
        EXPECT_EQ(std::vector<std::string>(link + 5, link + 9),
                  (std::vector<std::string>{"\tresync: on", "\toutOfStep: " + std::to_string(dropped),
                                            "\tdiscardedBytes: " + std::to_string(discarded),
                                            "\tlateAnswers: " + std::to_string(dropped)}));
        const std::string chart = readFile(svg);
        if (dropped == 0)
        {
            EXPECT_EQ(chart.find(" late up to "), std::string::npos);
            continue;
        }
        const std::string kept = std::to_string(result["budgetForLateAnswers"].get<long long>());
        const std::string late = dropped == 1
                                     ? messageStarting(report, "1 dropped answer came whole ")
                                     : messageStarting(report, "2 dropped answers came whole up to ");
        EXPECT_NE(late.find(" ms later: -b " + kept +
                            (dropped == 1 ? " would have kept it" : " would have kept them")),
                  std::string::npos)
            << late;
        EXPECT_EQ(*(link + 12), late);
        const std::string n = std::to_string(dropped);
        EXPECT_NE(chart.find(" \xc2\xb7 " + n + " out of step \xc2\xb7 " + std::to_string(discarded) +
                             " bytes set aside \xc2\xb7 " + n + " late up to "),
                  std::string::npos);
    }
}

// The same device with --no-resync: the loop as the dialogue runs it. The requests after the first
// stall reach the device while it is still answering and the answers read are shifted; the run says
// nothing was set aside, and counts only what was already waiting.
TEST(InStepRunTest, WithoutResyncTheRequestsAfterAStallGoOutWhileTheDeviceAnswers)
{
    // A stall four times the budget's usual length, which a busy machine's slower empty reads do not
    // cover.
    Simulator sim({"--baud", "19200", "--split", "32:120/10"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string json = out.path() + "/result.json";
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "-n", "30", "-b", "30", "--no-resync", "-j", json});
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_GE(requestsWhileAnswering(sim), 10);
    const nlohmann::json doc = nlohmann::json::parse(readFile(json));
    const RunReport report = readRunReport(run);
    EXPECT_EQ(doc["parameters"]["resync"], false);
    EXPECT_EQ(doc["result"]["discardedBytes"], 0);
    EXPECT_EQ(doc["result"]["lateAnswers"], 0);
    EXPECT_EQ(doc["result"]["quietEmptyReads"], 0);
    ASSERT_EQ(report.firstBytes.size(), 30u);
    long long shifted = 0;
    for (std::size_t i = 10; i < 30; ++i)
        shifted += report.firstBytes[i] != i ? 1 : 0;
    EXPECT_GE(shifted, 10) << "answers after the first stall are read from the middle of the one before";
    EXPECT_NE(std::find(report.messages.begin(), report.messages.end(), "\tresync: off"),
              report.messages.end());
}

// Bytes waiting before a request (junk the discard at the start did not take) are set aside and counted,
// and the answers read are the device's own from the first request on.
TEST(InStepRunTest, BytesWaitingBeforeARequestAreSetAside)
{
    Simulator sim({"--junk", "600"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "3", "-j", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    const RunReport report = readRunReport(run);
    EXPECT_EQ(report.cleared, -1) << "the discard at the start takes 512 bytes and says more may wait";
    EXPECT_EQ(doc["result"]["discardedBytes"], 600 - 512);
    EXPECT_EQ(doc["result"]["outOfStep"], 1);
    EXPECT_EQ(doc["result"]["receivedPacketCount"], 3);
    EXPECT_EQ(requestsWhileAnswering(sim), 0);
    // The JSON took standard output, so the answers' bytes are checked in their times' rows: all three.
    EXPECT_EQ(receivedRequests(report), (std::vector<long long>{0, 1, 2}));
}

// A device that never falls silent, unpaced and paced at the line's rate (its answer-shaped bytes then
// come about as fast as an answer would): each wait ends at its bound, the run ends in bounded time and
// says so once, none of its bytes is counted as an answer, and the result names the device, not the port,
// as the reason the share of the wire limit does not apply.
TEST(InStepRunTest, AFloodIsNamedAndNoneOfItsBytesIsAnAnswer)
{
    struct Case
    {
        std::vector<std::string> device;
        const char* budget;
        long long requests;
    };
    const Case cases[] = {{{"--flood"}, "10", 5}, {{"--flood", "--baud", "19200"}, "64", 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.device.back());
        Simulator sim(c.device);
        ASSERT_FALSE(sim.device().empty());
        TempDir out;
        const std::string json = out.path() + "/result.json";
        const ProgramRun run = runWithArguments(
            {"-p", sim.device(), "-n", std::to_string(c.requests), "-b", c.budget, "-j", json});
        ASSERT_TRUE(run.finished);
        EXPECT_LT(run.seconds, 20.0);
        const nlohmann::json result = nlohmann::json::parse(readFile(json))["result"];
        // None of the flood is an answer, but a busy machine may stall the simulator right at an answer's
        // end, and that one then reads as clean: a few at most.
        const long long received = result["receivedPacketCount"].get<long long>();
        EXPECT_LE(received * 4, c.requests) << received;
        EXPECT_EQ(result["droppedPacketCount"].get<long long>(), c.requests - received);
        // With no answer the run fails its implicit verdict.
        EXPECT_EQ(run.exitCode, received == 0 ? 3 : 0) << run.err.substr(0, 2000);
        EXPECT_EQ(result["deviceSendsUnasked"], true);
        EXPECT_EQ(result["wireLimitApplies"], false);
        // Every request is counted once.
        EXPECT_GE(result["outOfStep"].get<long long>(), 1);
        EXPECT_LE(result["outOfStep"].get<long long>(), c.requests);
        EXPECT_GT(result["discardedBytes"].get<long long>(), 0);
        EXPECT_NE(
            run.out.find("\nthe device sends without being asked: no share of the wire limit applies\n"),
            std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("does not pace bytes"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" out of step, "), std::string::npos) << run.out;
        const RunReport report = readRunReport(run);
        EXPECT_NE(
            std::find(report.messages.begin(), report.messages.end(),
                      "\tunasked: the device sends without being asked: no share of the wire limit applies"),
            report.messages.end());
        const auto notSilent = std::count_if(report.messages.begin(), report.messages.end(),
                                             [](const std::string& m)
                                             { return m.rfind("The line did not fall silent", 0) == 0; });
        EXPECT_EQ(notSilent, 1);
        EXPECT_EQ(messageStarting(report, "The line did not fall silent")
                      .rfind("The line did not fall silent before request ", 0),
                  0u);
    }
}

// A device whose adapter holds back the rest of every tenth answer until the next request goes out: that
// answer is dropped, and the next one read holds the rest of it and the head of its own, with the rest of
// its own coming right after. That one is out of step, not received: every answer counted received is the
// device's own, and the result lines say how many were out of step.
TEST(InStepRunTest, AnAnswerThatMoreOfItsBurstFollowsIsOutOfStep)
{
    Simulator sim({"--baud", "115200", "--split", "32/10"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string json = out.path() + "/result.json";
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "40", "-r", "115200", "-j", json});
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const nlohmann::json result = nlohmann::json::parse(readFile(json))["result"];
    const RunReport report = readRunReport(run);
    ASSERT_EQ(report.firstBytes.size(), 40u);
    const std::vector<long long> received = receivedRequests(report);
    for (long long r : received)
        EXPECT_EQ(report.firstBytes[r], static_cast<unsigned>(r)) << "request " << r << " counted received";
    // 9, 19, 29 and 39 lack their rest; 10, 20 and 30 begin with it.
    for (long long r : {9, 10, 19, 20, 29, 30, 39})
        EXPECT_EQ(std::count(received.begin(), received.end(), r), 0) << "request " << r;
    EXPECT_EQ(result["receivedPacketCount"], received.size());
    EXPECT_EQ(result["receivedPacketCount"].get<long long>() + result["droppedPacketCount"].get<long long>(),
              40);
    EXPECT_EQ(result["shiftedAnswers"], 3);
    // Every byte the device sent was read into an answer or set aside.
    EXPECT_EQ(result["readByteSum"].get<long long>() + result["discardedBytes"].get<long long>(),
              40 * 64 - 32);
    const std::string outOfStep = std::to_string(result["outOfStep"].get<long long>());
    EXPECT_GE(result["outOfStep"].get<long long>(), 3);
    EXPECT_NE(run.out.find("\n" + outOfStep + " out of step, " +
                           std::to_string(result["discardedBytes"].get<long long>()) + " bytes set aside\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(std::find(report.messages.begin(), report.messages.end(), "\tshiftedAnswers: 3"),
              report.messages.end());
}

// The budget the late answers' line names keeps them when it is followed: a second run against the same
// device with that budget has no dropped answer that came whole later (whatever an empty read costs on the
// machine at the time, and through an adapter that passes bytes on in packets).
TEST(InStepRunTest, TheBudgetThatWouldHaveKeptTheLateAnswersKeepsThem)
{
    struct Case
    {
        const char* reader;
        const char* budget;
        std::vector<std::string> device;
    };
    const Case cases[] = {
        {"prompt", "25", {"--baud", "19200", "--split", "32:40/5"}},
        {"prompt", "30", {"--baud", "19200", "--adapter", "ch340", "--split", "32:40/5"}},
        {"sleep", "60", {"--baud", "19200", "--split", "32:50/5"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.reader) + " " + c.device.back() + " " + c.device[2]);
        Simulator sim(c.device);
        ASSERT_FALSE(sim.device().empty());
        TempDir out;
        const std::string json = out.path() + "/result.json";
        // The advice holds where the device's timing is the same in both runs: a busy machine that delays
        // the simulator's rests in the second run more than in the first may spoil one pair, so a pair is
        // tried up to three times, and one of them must keep every late answer.
        bool kept = false;
        std::string tried;
        for (int attempt = 0; attempt < 3 && !kept; ++attempt)
        {
            const ProgramRun first = runWithArguments(
                {"-p", sim.device(), "-n", "28", "-b", c.budget, "--reader", c.reader, "-j", json});
            ASSERT_EQ(first.exitCode, 0) << first.err.substr(0, 2000);
            const nlohmann::json before = nlohmann::json::parse(readFile(json))["result"];
            ASSERT_GT(before["lateAnswers"].get<long long>(), 0);
            const std::string advised = std::to_string(before["budgetForLateAnswers"].get<long long>());

            const ProgramRun second = runWithArguments(
                {"-p", sim.device(), "-n", "28", "-b", advised, "--reader", c.reader, "-j", json});
            ASSERT_EQ(second.exitCode, 0) << second.err.substr(0, 2000);
            const nlohmann::json after = nlohmann::json::parse(readFile(json))["result"];
            kept = after["lateAnswers"] == 0 &&
                   after["droppedPacketCount"].get<long long>() <=
                       before["droppedPacketCount"].get<long long>() - before["lateAnswers"].get<long long>();
            tried += " -b " + advised + ": " + std::to_string(after["lateAnswers"].get<long long>()) + " late;";
        }
        EXPECT_TRUE(kept) << tried;
    }
}
