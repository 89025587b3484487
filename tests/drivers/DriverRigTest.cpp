// serialtest through the kernel's own serial drivers: what the guest of scripts/driver-test wrote to its
// console (tests/drivers/guest-init), judged here. The guest's clock is emulated, so only counts and
// behaviour are asserted; its times are reported (summary.txt beside the console file). Outside
// scripts/driver-test (no SERIALTEST_DRIVER_RIG) every test skips and says why.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using json = nlohmann::json;

namespace
{
struct Section
{
    std::string text;
    int rc = -1;
};

// The console file cut at its markers: "@@begin NAME" ... "@@end NAME rc=N".
struct RigConsole
{
    bool present = false;
    std::string path;
    std::string text;
    std::map<std::string, Section> sections;

    bool has(const std::string& name) const { return sections.count(name) != 0; }
    const Section& at(const std::string& name) const
    {
        static const Section missing;
        const auto it = sections.find(name);
        return it == sections.end() ? missing : it->second;
    }
    // The section as JSON; null when it is missing or no JSON.
    json jsonOf(const std::string& name) const
    {
        json doc = json::parse(at(name).text, nullptr, false);
        return doc.is_discarded() ? json() : doc;
    }
};

const RigConsole& rig()
{
    static const RigConsole console = []
    {
        RigConsole c;
        const char* path = std::getenv("SERIALTEST_DRIVER_RIG");
        if (path == nullptr || *path == '\0')
            return c;
        c.path = path;
        c.text = readFile(path);
        c.present = true;
        std::istringstream in(c.text);
        std::string line;
        std::string open;
        std::string body;
        while (std::getline(in, line))
        {
            if (line.rfind("@@begin ", 0) == 0)
            {
                open = line.substr(8);
                body.clear();
            }
            else if (!open.empty() && line.rfind("@@end " + open + " rc=", 0) == 0)
            {
                c.sections[open] = Section{body, std::atoi(line.c_str() + 10 + open.size())};
                open.clear();
            }
            else if (!open.empty())
                body += line + "\n";
        }
        return c;
    }();
    return console;
}

#define REQUIRE_RIG()                                                                                        \
    if (!rig().present)                                                                                      \
    GTEST_SKIP() << "runs inside scripts/driver-test only (SERIALTEST_DRIVER_RIG names the guest's console)"

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::size_t countLines(const std::string& text, const std::string& ending)
{
    std::istringstream in(text);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line))
        if (line.size() >= ending.size() &&
            line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            ++n;
    return n;
}

json listed(const std::string& device)
{
    for (const json& port : rig().jsonOf("list-json"))
        if (port.value("device", "") == device)
            return port;
    return json();
}

// The counters of a JSON result add up: every request sent is received or dropped, every received
// answer is timed, and the bytes lie between the received answers' worth and the requests' worth.
void expectCoherent(const json& result)
{
    const json& r = result["result"];
    const long long sent = result["requestsSent"].get<long long>();
    const long long received = r["receivedPacketCount"].get<long long>();
    const long long length = result["parameters"]["realtimeLength"].get<long long>();
    EXPECT_EQ(received + r["droppedPacketCount"].get<long long>(), sent);
    EXPECT_EQ(result["answerTime"]["count"].get<long long>(), received);
    EXPECT_GE(r["readByteSum"].get<long long>(), received * length);
    EXPECT_LE(r["readByteSum"].get<long long>(), sent * length);
    long long tableSum = 0;
    for (const json& count : result["emptyReadTable"])
        tableSum += count.get<long long>();
    EXPECT_EQ(tableSum, r["emptyReadSum"].get<long long>());
}
} // namespace

TEST(DriverRig, GuestLoadedTheDriversAndRanEveryCase)
{
    REQUIRE_RIG();
    EXPECT_EQ(rig().at("modules").rc, 0) << rig().at("modules").text;
    EXPECT_EQ(rig().at("devices").rc, 0) << rig().at("devices").text;
    EXPECT_TRUE(contains(rig().text, "\n@@rig-done")) << "the guest did not finish: " << rig().path;
}

// --list, once per driver: a row of the table is a port the guest must list and what it must say.
struct ListedPort : NamedCase
{
    const char* device;
    const char* driver;
    const char* vendorId;
    const char* productId;
    bool latencyTimer;
};

class DriverRigList : public ::testing::TestWithParam<ListedPort>
{
};

TEST_P(DriverRigList, NamesThePortItsDriverAndItsAdapter)
{
    REQUIRE_RIG();
    const ListedPort& c = GetParam();
    const json port = listed(c.device);
    ASSERT_TRUE(port.is_object()) << c.device << " not listed:\n" << rig().at("list-json").text;
    EXPECT_EQ(port["driver"], c.driver);
    EXPECT_EQ(port["vendorId"], c.vendorId);
    EXPECT_EQ(port["productId"], c.productId);
    EXPECT_EQ(port["latencyTimerMs"].is_number(), c.latencyTimer) << port.dump();
    if (c.latencyTimer)
    {
        EXPECT_EQ(port["latencyTimerPath"],
                  std::string("/sys/class/tty/") + (c.device + 5) + "/device/latency_timer");
    }
    EXPECT_TRUE(contains(rig().at("list-text").text, c.device));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverRigList,
    ::testing::Values(ListedPort{{"ftdi"}, "/dev/ttyUSB0", "ftdi_sio", "0403", "6001", true},
                      ListedPort{{"uart"}, "/dev/ttyS1", "serial", "", "", false}, // the guest's UART
                      ListedPort{{"acm"}, "/dev/ttyACM0", "cdc_acm", "0525", "a4a7", false}),
    CaseName());

// The 8250 driver's empty slots (no UART found there) are no ports.
TEST(DriverRig, ListLeavesOutEmptyUartSlots)
{
    REQUIRE_RIG();
    ASSERT_TRUE(rig().jsonOf("list-json").is_array()) << rig().at("list-json").text;
    EXPECT_TRUE(listed("/dev/ttyS2").is_null()); // the guest's empty slot, named inside the guest only
    EXPECT_TRUE(listed("/dev/ttyS3").is_null()); // the guest's empty slot, named inside the guest only
}

// The guest runs with console=ttyS0: offering it as a port would let a run write requests into the
// console. The listing leaves every active console out.
TEST(DriverRig, ListDoesNotOfferTheGuestsConsole)
{
    REQUIRE_RIG();
    ASSERT_TRUE(rig().jsonOf("list-json").is_array()) << rig().at("list-json").text;
    EXPECT_TRUE(listed("/dev/ttyS0").is_null()) << "the guest's console /dev/ttyS0 is listed";
}

// The FTDI latency timer, set through sysfs before each short run: read back, shown, and warned of
// exactly when above 1 ms. (QEMU's FTDI keeps the value but never holds bytes back: the slowdown itself
// cannot be seen here.)
TEST(DriverRig, LatencyWarningExactlyAboveOneMillisecond)
{
    REQUIRE_RIG();
    for (int ms : {16, 2, 1})
    {
        SCOPED_TRACE("latency timer " + std::to_string(ms) + " ms");
        const std::string name = "latency-" + std::to_string(ms);
        EXPECT_EQ(rig().at(name + "-read").text, std::to_string(ms) + "\n");
        const Section& run = rig().at(name + "-run");
        EXPECT_EQ(run.rc, 0) << run.text;
        const json result = rig().jsonOf(name + "-json");
        ASSERT_TRUE(result.is_object()) << rig().at(name + "-json").text;
        EXPECT_EQ(result["end"], "completed");
        EXPECT_EQ(result["adapter"]["latencyTimerMs"], ms);
        const std::string warning = "with a latency timer of " + std::to_string(ms) + " ms";
        EXPECT_EQ(contains(run.text, warning), ms > 1) << run.text;
        EXPECT_EQ(contains(run.text, "Warning:"), ms > 1) << run.text;
    }
}

// One run through each driver, with a second run tried while it has the port, and the line's settings
// looked at before and after. A row per driver; a new check of these runs is a new TEST_P here.
struct DriverRun : NamedCase
{
    const char* device;
    const char* driver;
};

class DriverRigRun : public ::testing::TestWithParam<DriverRun>
{
protected:
    std::string section(const std::string& part) const { return std::string(GetParam().name) + "-" + part; }
};

TEST_P(DriverRigRun, GetsItsAnswersWithCoherentCounters)
{
    REQUIRE_RIG();
    EXPECT_EQ(rig().at(section("status")).text, "0\n") << rig().at(section("log")).text;
    const json result = rig().jsonOf(section("json"));
    ASSERT_TRUE(result.is_object()) << rig().at(section("json")).text;
    EXPECT_EQ(result["end"], "completed");
    const long long sent = result["requestsSent"].get<long long>();
    EXPECT_EQ(sent, result["parameters"]["sampleCount"].get<long long>());
    // At most 1 % dropped: the emulated machine is shared and slow.
    EXPECT_LE(result["result"]["droppedPacketCount"].get<long long>() * 100, sent);
    expectCoherent(result);
    EXPECT_EQ(result["adapter"]["driver"], GetParam().driver);
}

TEST_P(DriverRigRun, SecondRunOnTheBusyPortIsRefused)
{
    REQUIRE_RIG();
    const Section& busy = rig().at(section("busy"));
    EXPECT_EQ(busy.rc, 1) << busy.text;
    EXPECT_TRUE(contains(busy.text, std::string("Cannot open serial port: ") + GetParam().device))
        << busy.text;
    EXPECT_TRUE(contains(busy.text, "Reason: the port is in use by another program")) << busy.text;
    const json result = rig().jsonOf(section("busy-json"));
    ASSERT_TRUE(result.is_object()) << rig().at(section("busy-json")).text;
    EXPECT_EQ(result["end"], "portNotOpened");
    EXPECT_EQ(result["requestsSent"], 0);
}

TEST_P(DriverRigRun, SettingsAreGivenBackAtClose)
{
    REQUIRE_RIG();
    const Section& before = rig().at(section("stty-before"));
    const Section& after = rig().at(section("stty-after"));
    EXPECT_EQ(before.rc, 0) << before.text;
    EXPECT_EQ(after.rc, 0) << after.text;
    EXPECT_FALSE(before.text.empty());
    EXPECT_EQ(after.text, before.text);
}

// The driver's error counters (framing, overrun, parity, break, buffer overrun): the three drivers keep
// them, so the run reads them at its start and end, and a clean line moves none. A pseudo-terminal gives
// null here; a real driver must not.
TEST_P(DriverRigRun, ReadsTheLineErrorCountersAndFindsNoneOnACleanLine)
{
    REQUIRE_RIG();
    const json result = rig().jsonOf(section("json"));
    ASSERT_TRUE(result.is_object()) << rig().at(section("json")).text;
    const json& errors = result["lineErrors"];
    ASSERT_TRUE(errors.is_object()) << errors.dump();
    for (const char* counter : {"frame", "overrun", "parity", "break", "bufferOverrun"})
        EXPECT_EQ(errors[counter], 0) << counter;
    EXPECT_TRUE(contains(rig().at(section("log")).text, "\tframing: 0")) << rig().at(section("log")).text;
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverRigRun,
                         ::testing::Values(DriverRun{{"ftdi"}, "/dev/ttyUSB0", "ftdi_sio"},
                                           DriverRun{{"uart"}, "/dev/ttyS1", "serial"}, // the guest's UART
                                           DriverRun{{"acm"}, "/dev/ttyACM0", "cdc_acm"}),
                         CaseName());

// The FTDI adapter removed (QEMU's device_del) while a long run has it: the run ends on its own, after at
// most one budget of errors, with the reports, endedOnErrors and exit status 1.
TEST(DriverRig, UnpluggedAdapterEndsTheRunWithinItsBudget)
{
    REQUIRE_RIG();
    const std::string status = rig().at("unplug-status").text;
    EXPECT_TRUE(contains(status, "exit 1\n")) << status;
    const json result = rig().jsonOf("unplug-json");
    ASSERT_TRUE(result.is_object()) << rig().at("unplug-json").text;
    EXPECT_EQ(result["end"], "endedOnErrors");
    const long long sent = result["requestsSent"].get<long long>();
    EXPECT_LT(sent, result["parameters"]["sampleCount"].get<long long>());
    expectCoherent(result);
    // The answer in progress, and the next one when empty reads spent part of that answer's budget
    // before the errors began.
    const long long dropped = result["result"]["droppedPacketCount"].get<long long>();
    EXPECT_GE(dropped, 1);
    EXPECT_LE(dropped, 2);
    const std::string log = rig().at("unplug-log").text;
    const long long budget = result["parameters"]["readByteTimeout"].get<long long>();
    EXPECT_GE(countLines(log, ": error"), 1u) << log;
    EXPECT_LE(countLines(log, ": error"), static_cast<std::size_t>(budget)) << log;
    EXPECT_TRUE(
        contains(log, "Serial port reports only errors: run ended after " + std::to_string(sent) + " of "))
        << log;
    EXPECT_TRUE(contains(log, "TEST RESULT")) << log;
}

// The FTDI adapter unplugged and plugged back in (device_del, device_add) while a --reopen run has it:
// one outage, the run goes on and sends all its requests, and the answers after the outage are counted.
TEST(DriverRig, ReplugIsRiddenOutWithOneOutage)
{
    REQUIRE_RIG();
    const std::string status = rig().at("replug-status").text;
    EXPECT_TRUE(contains(status, "exit 0\n")) << status << rig().at("replug-log").text;
    const json result = rig().jsonOf("replug-json");
    ASSERT_TRUE(result.is_object()) << rig().at("replug-json").text;
    EXPECT_EQ(result["end"], "completed");
    const long long sampleCount = result["parameters"]["sampleCount"].get<long long>();
    EXPECT_EQ(result["requestsSent"].get<long long>(), sampleCount);
    expectCoherent(result);
    // Taken out and put back in a new adapter, the line may lose the odd answer around the outage: at
    // most 1 %, as on a clean line.
    EXPECT_LE(result["result"]["droppedPacketCount"].get<long long>(), sampleCount / 100 + 2);
    ASSERT_EQ(result["outages"].size(), 1u) << result["outages"].dump();
    const json& outage = result["outages"][0];
    EXPECT_TRUE(outage["back"].get<bool>());
    EXPECT_GT(outage["seconds"].get<double>(), 0.5) << "the guest waits a second before plugging back";
    EXPECT_GT(outage["t"].get<double>(), 1.0) << "the run had answers before it";
    EXPECT_GT(result["result"]["packetPerSecPortPresent"].get<double>(),
              result["result"]["packetPerSec"].get<double>());
    const std::string log = rig().at("replug-log").text;
    EXPECT_TRUE(contains(log, "Serial port gone at ")) << log;
    EXPECT_TRUE(contains(log, "Serial port back after ")) << log;
    EXPECT_EQ(countLines(log, ": error"), 0u) << "the first error shows the adapter gone" << log;
    // The driver's counters are read again on the new adapter: still counted at the end.
    EXPECT_TRUE(result["lineErrors"].is_object()) << result["lineErrors"].dump();
}

// A break sent into the guest's 16550 (QEMU's chardev-send-break) during a run on its /dev/ttyS1: the
// 8250 driver counts it, and the run reports it among its line errors. The break also leaves a NUL byte in
// the input, one more than the device sent: the run finds it (or the answer byte it pushed out) waiting
// before a request and sets it aside, so the answers after it are read in step.
TEST(DriverRig, BreakIsCountedByThe8250)
{
    REQUIRE_RIG();
    const std::string status = rig().at("break-status").text;
    EXPECT_TRUE(contains(status, "exit 0\n")) << status << rig().at("break-log").text;
    const json result = rig().jsonOf("break-json");
    ASSERT_TRUE(result.is_object()) << rig().at("break-json").text;
    EXPECT_EQ(result["adapter"].value("driver", ""), "serial");
    ASSERT_TRUE(result["lineErrors"].is_object()) << result["lineErrors"].dump();
    EXPECT_GE(result["lineErrors"]["break"].get<long long>(), 1);
    EXPECT_EQ(result["lineErrors"]["frame"].get<long long>(), 0);
    const json& r = result["result"];
    EXPECT_GE(r["outOfStep"].get<long long>(), 1) << r.dump();
    EXPECT_GE(r["discardedBytes"].get<long long>(), 1) << r.dump();
    if (r["droppedPacketCount"].get<long long>() == 0)
    {
        EXPECT_EQ(r["readByteSum"].get<long long>() + r["discardedBytes"].get<long long>(),
                  result["requestsSent"].get<long long>() * 64 + 1)
            << r.dump();
    }
    expectCoherent(result);
}

// The figures the emulated drivers gave, for the report (times are the guest's emulated clock), and
// where the ports sat in sysfs.
TEST(DriverRig, WritesTheFigures)
{
    REQUIRE_RIG();
    std::ostringstream out;
    out << "driver   device        answers  dropped  rate/s  median ms  p99 ms\n";
    for (const char* name : {"ftdi", "uart", "acm"})
    {
        const json result = rig().jsonOf(std::string(name) + "-json");
        if (!result.is_object())
            continue;
        char line[200];
        std::snprintf(line, sizeof line, "%-8s %-13s %7lld  %7lld  %6.1f  %9.3f  %6.3f\n",
                      result["adapter"].value("driver", "?").c_str(),
                      result["parameters"]["port"].get<std::string>().c_str(),
                      result["result"]["receivedPacketCount"].get<long long>(),
                      result["result"]["droppedPacketCount"].get<long long>(),
                      result["result"]["packetPerSec"].get<double>(),
                      result["answerTime"]["medianMs"].get<double>(),
                      result["answerTime"]["p99Ms"].get<double>());
        out << line;
    }
    out << "unplug: " << rig().at("unplug-status").text;
    out << "replug: " << rig().at("replug-status").text;
    const json replug = rig().jsonOf("replug-json");
    if (replug.is_object())
        out << "replug outages: " << replug["outages"].dump() << " answers "
            << replug["result"]["receivedPacketCount"] << " dropped "
            << replug["result"]["droppedPacketCount"] << "\n";
    const json brk = rig().jsonOf("break-json");
    if (brk.is_object())
        out << "break: lineErrors " << brk["lineErrors"].dump() << " answers "
            << brk["result"]["receivedPacketCount"] << " dropped " << brk["result"]["droppedPacketCount"]
            << "\n";
    out << "sysfs:\n" << rig().at("sysfs").text;
    const std::string path = rig().path.substr(0, rig().path.rfind('/') + 1) + "summary.txt";
    std::ofstream(path) << out.str();
    EXPECT_TRUE(readFile(path) == out.str()) << path;
}
