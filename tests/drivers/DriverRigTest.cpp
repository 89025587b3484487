// serialtest through the kernel's own serial drivers: what the guest of scripts/driver-test wrote to its
// console (tests/drivers/guest-init), judged here. The guest's clock is emulated, so only counts and
// behaviour are asserted; its times are reported (summary.txt beside the console file). Outside
// scripts/driver-test (no SERIALTEST_DRIVER_RIG) every test skips and says why.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// What a simulator said when it was stopped: "ecusim: stopped after N requests, M answers sent, ...".
struct SimulatorTally
{
    bool said = false;
    long long requests = 0;
    long long answers = 0;
};

// The simulators on this machine's side wrote their statistics beside the console (ecusim-NAME.err);
// the modem's, in the guest, to the section acm-ecusim.
SimulatorTally simulator(const std::string& name)
{
    const std::string text =
        name == "acm" ? rig().at("acm-ecusim").text
                      : readFile(rig().path.substr(0, rig().path.rfind('/') + 1) + "ecusim-" + name + ".err");
    SimulatorTally tally;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (std::sscanf(line.c_str(), "ecusim: stopped after %lld requests, %lld answers sent",
                        &tally.requests, &tally.answers) == 2)
            tally.said = true;
    return tally;
}

// Every JSON result the guest wrote, each of the bench's units as one.
std::vector<json> everyResult()
{
    std::vector<json> results;
    for (const auto& [name, section] : rig().sections)
    {
        const json doc = rig().jsonOf(name);
        if (doc.is_object() && doc.contains("requestsSent"))
            results.push_back(doc);
        else if (doc.is_object() && doc.contains("units") && doc["units"].is_array())
            for (const json& unit : doc["units"])
                if (unit.is_object() && unit.contains("requestsSent"))
                    results.push_back(unit);
    }
    return results;
}

// The bench's units, in the order of its ports; null where a unit left no result.
json benchUnit(std::size_t index)
{
    const json bench = rig().jsonOf("bench-json");
    if (!bench.is_object() || !bench.contains("units") || !bench["units"].is_array() ||
        index >= bench["units"].size())
        return json();
    return bench["units"][index];
}

// A unit's log file, which the guest wrote as the section "bench-log PATH".
std::string benchLog(const json& unit)
{
    return rig().at("bench-log " + unit.value("logFile", std::string())).text;
}

// A section of NAME=VALUE words after a first word per line ("ttyUSB0 exists=1 ..."), by that first word.
std::map<std::string, std::map<std::string, std::string>> wordsByLine(const std::string& text)
{
    std::map<std::string, std::map<std::string, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string first;
        std::string word;
        words >> first;
        while (words >> word)
        {
            const std::size_t eq = word.find('=');
            if (eq != std::string::npos)
                lines[first][word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return lines;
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

// --try-latency as root on a real ftdi_sio: every value in the timer file while its run goes, in the
// order given, the first back at the end; a table row per value and the best named. Ended by SIGTERM
// during a value's run, the first value is back too and no value file is left beside the log.
TEST(DriverRig, TryLatencySetsEachValueAndGivesTheFirstBack)
{
    REQUIRE_RIG();
    const Section& run = rig().at("try-latency");
    EXPECT_EQ(run.rc, 0) << run.text;
    EXPECT_EQ(rig().at("try-latency-seen").text, "16\n1\n2\n4\n8\n16\n");
    EXPECT_EQ(rig().at("try-latency-after").text, "16\n");
    for (const char* row : {"    1 ms", "    2 ms", "    4 ms", "    8 ms", "   16 ms"})
        EXPECT_TRUE(contains(run.text, row)) << row << "\n" << run.text;
    EXPECT_TRUE(contains(run.text, "best: ")) << run.text;
    EXPECT_TRUE(contains(run.text, "given back its first value, 16 ms")) << run.text;

    EXPECT_EQ(rig().at("try-stop-during").text, "4\n");
    EXPECT_EQ(rig().at("try-stop-status").text, std::to_string(128 + SIGTERM) + "\n")
        << rig().at("try-stop-err").text;
    EXPECT_EQ(rig().at("try-stop-after").text, "16\n");
    EXPECT_TRUE(contains(rig().at("try-stop-err").text, "given back its first value, 16 ms"))
        << rig().at("try-stop-err").text;
    EXPECT_FALSE(contains(rig().at("try-stop-restore-file").text, "serialtest-latency-restore"))
        << rig().at("try-stop-restore-file").text;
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
// Through a real driver only what the line does is named: the FTDI (at 1 ms, and QEMU's holds nothing)
// and the modem's USB frames (shorter than an empty read) give no cause. The 16550 does what the 8250
// driver sets a 16550A to and QEMU models: a receive FIFO that interrupts at 8 bytes, which is named as
// such (stalls every 8 bytes) and as nothing else.
TEST_P(DriverRigRun, NamesNoCauseOnACleanLink)
{
    REQUIRE_RIG();
    const json result = rig().jsonOf(section("json"));
    ASSERT_TRUE(result.is_object()) << rig().at(section("json")).text;
    ASSERT_TRUE(result.contains("diagnosis")) << result.dump();
    const json& causes = result["diagnosis"];
    const bool named = contains(rig().at(section("log")).text, "WHY THE LINK IS SLOW");
    if (std::string(GetParam().driver) != "serial")
    {
        EXPECT_EQ(causes, json::array()) << causes.dump();
        EXPECT_FALSE(named);
        return;
    }
    ASSERT_LE(causes.size(), 1u) << causes.dump();
    EXPECT_EQ(named, causes.size() == 1);
    if (causes.empty())
        return;
    EXPECT_EQ(causes[0]["cause"], "uart-fifo-trigger") << causes.dump();
    EXPECT_EQ(causes[0]["periodBytes"], 8.0) << causes.dump();
}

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

// The four FTDI adapters the host plugged in, found by the serial numbers it gave them: each has its own
// tty, in the host's order (ftdi0, the single-port cases' adapter, is ttyUSB0), and --list names each
// with its driver and serial number.
TEST(DriverRig, FourFtdiAdaptersEachOnItsOwnTty)
{
    REQUIRE_RIG();
    EXPECT_EQ(rig().at("adapters").text, "ftdi0 ttyUSB0\nftdi1 ttyUSB1\nftdi2 ttyUSB2\nftdi3 ttyUSB3\n");
    for (int n = 0; n < 4; ++n)
    {
        const std::string device = "/dev/ttyUSB" + std::to_string(n);
        SCOPED_TRACE(device);
        const json port = listed(device);
        ASSERT_TRUE(port.is_object()) << rig().at("list-json").text;
        EXPECT_EQ(port["driver"], "ftdi_sio");
        EXPECT_EQ(port["serialNumber"], "RIG-FTDI" + std::to_string(n));
    }
}

// The bench: the five ports tested at once with the same settings, each unit's result in the order of
// the ports. Three seconds in, the host removes the fourth FTDI adapter and plugs it back a second after
// it is gone; every unit runs with --reopen. A row per unit.
enum class Fault
{
    None,           // a clean simulator
    SimulatorDrops, // its simulator leaves every 10th request unanswered
    Replugged,      // its adapter removed and plugged back during the run
};

struct BenchUnit : NamedCase
{
    std::size_t index;
    const char* device;
    const char* driver;
    Fault fault;
};

class DriverRigBench : public ::testing::TestWithParam<BenchUnit>
{
protected:
    json unit() const { return benchUnit(GetParam().index); }
};

TEST_P(DriverRigBench, EveryAnswerIsCounted)
{
    REQUIRE_RIG();
    const BenchUnit& c = GetParam();
    const json result = unit();
    ASSERT_TRUE(result.is_object()) << rig().at("bench-json").text;
    EXPECT_EQ(result["parameters"]["port"], c.device);
    EXPECT_EQ(result["adapter"]["driver"], c.driver);
    EXPECT_EQ(result["end"], "completed");
    const long long sent = result["requestsSent"].get<long long>();
    EXPECT_EQ(sent, result["parameters"]["sampleCount"].get<long long>());
    expectCoherent(result);
    const long long dropped = result["result"]["droppedPacketCount"].get<long long>();
    switch (c.fault)
    {
    case Fault::None:
        EXPECT_EQ(dropped, 0);
        break;
    case Fault::SimulatorDrops:
        EXPECT_EQ(dropped, sent / 10);
        break;
    case Fault::Replugged:
        // The answer in flight at the removal, as in the single-port replug: at most 1 %.
        EXPECT_LE(dropped, sent / 100 + 2);
        break;
    }
}

// The replugged unit records its outage and goes on; the other four, running across it, see none: no
// outage, no "gone", no error.
TEST_P(DriverRigBench, OnlyTheReplugAdapterHasAnOutage)
{
    REQUIRE_RIG();
    const BenchUnit& c = GetParam();
    const json result = unit();
    ASSERT_TRUE(result.is_object()) << rig().at("bench-json").text;
    const std::string log = benchLog(result);
    ASSERT_TRUE(contains(log, "TEST RESULT")) << "no log for " << result.value("logFile", std::string());
    EXPECT_EQ(countLines(log, ": error"), 0u) << log;
    if (c.fault == Fault::Replugged)
    {
        ASSERT_EQ(result["outages"].size(), 1u) << result["outages"].dump();
        const json& outage = result["outages"][0];
        EXPECT_TRUE(outage["back"].get<bool>());
        EXPECT_GT(outage["seconds"].get<double>(), 0.5) << "the guest waits a second before plugging back";
        EXPECT_GT(outage["t"].get<double>(), 1.0) << "the run had answers before it";
        EXPECT_GT(result["result"]["packetPerSecPortPresent"].get<double>(),
                  result["result"]["packetPerSec"].get<double>());
        EXPECT_TRUE(contains(log, "Serial port gone at ")) << log;
        EXPECT_TRUE(contains(log, "Serial port back after ")) << log;
        return;
    }
    EXPECT_TRUE(result["outages"].empty()) << result["outages"].dump();
    EXPECT_FALSE(contains(log, "Serial port gone")) << log;
    // Started together, this unit ran on after the other adapter came back: the outage fell in its run.
    const json replugged = benchUnit(3);
    ASSERT_TRUE(replugged.is_object() && replugged["outages"].size() == 1u) << rig().at("bench-json").text;
    const json& outage = replugged["outages"][0];
    EXPECT_GT(result["elapsedSec"].get<double>(),
              outage["t"].get<double>() + outage["seconds"].get<double>());
}

INSTANTIATE_TEST_SUITE_P(
    Units, DriverRigBench,
    ::testing::Values(BenchUnit{{"ftdi0"}, 0, "/dev/ttyUSB0", "ftdi_sio", Fault::None},
                      BenchUnit{{"ftdi1"}, 1, "/dev/ttyUSB1", "ftdi_sio", Fault::None},
                      BenchUnit{{"ftdi2"}, 2, "/dev/ttyUSB2", "ftdi_sio", Fault::SimulatorDrops},
                      BenchUnit{{"ftdi3"}, 3, "/dev/ttyUSB3", "ftdi_sio", Fault::Replugged},
                      BenchUnit{{"uart"}, 4, "/dev/ttyS1", "serial", Fault::None}), // the guest's UART
    CaseName());

// The bench ends when its last unit does, with exit status 0, a result and a log file of its own per
// unit, and the replugged adapter back under its name.
TEST(DriverRig, BenchEndsWithEveryUnitsResultAndLog)
{
    REQUIRE_RIG();
    const std::string status = rig().at("bench-status").text;
    EXPECT_TRUE(contains(status, "exit 0\n")) << status;
    EXPECT_TRUE(contains(status, "replugged /dev/ttyUSB3, back as ttyUSB3\n")) << status;
    const json bench = rig().jsonOf("bench-json");
    ASSERT_TRUE(bench.is_object()) << rig().at("bench-json").text;
    ASSERT_EQ(bench["units"].size(), 5u);
    std::set<std::string> logs;
    for (const json& unit : bench["units"])
    {
        ASSERT_TRUE(unit.is_object()) << bench.dump();
        logs.insert(unit.value("logFile", std::string()));
        EXPECT_TRUE(rig().has("bench-log " + unit.value("logFile", std::string()))) << unit["logFile"];
    }
    EXPECT_EQ(logs.size(), 5u) << "one log file per unit";
    // One run of the five: each adapter's unit named by its serial number, the bench's verdict, and the
    // table a row per unit by its label or port.
    EXPECT_EQ(bench["verdict"]["pass"], true) << bench["verdict"].dump();
    EXPECT_EQ(bench["exitStatus"], 0);
    const std::string table = rig().at("bench-table").text;
    EXPECT_TRUE(contains(table, "serialtest: 5 units in ")) << table;
    // The guest's 16550 port, named only inside the virtual machine.
    const char* const names[] = {"RIG-FTDI0", "RIG-FTDI1", "RIG-FTDI2", "RIG-FTDI3", "/dev/ttyS1"}; // guest
    for (std::size_t i = 0; i < 5; ++i)
    {
        const json& unit = bench["units"][i];
        EXPECT_EQ(unit["label"], i < 4 ? json(names[i]) : json(nullptr)) << i;
        EXPECT_EQ(unit["exitStatus"], 0) << i;
        EXPECT_TRUE(contains(table, std::string("\n") + names[i] + " ")) << table;
    }
    EXPECT_TRUE(contains(table, " ftdi_sio 0403:6001 ")) << table;
}

// The units whose simulators served the bench alone: each got exactly what its simulator answered (the
// dropping one's drops are its simulator's), and the replugged one at most the answer in flight less.
TEST(DriverRig, BenchUnitsGotWhatTheirOwnSimulatorsAnswered)
{
    REQUIRE_RIG();
    struct Own
    {
        std::size_t index;
        const char* simulator;
        long long removals; // of the adapter while the run had it
    };
    for (const Own& own : {Own{1, "ftdi1", 0}, Own{2, "ftdi2", 0}, Own{3, "ftdi3", 1}})
    {
        SCOPED_TRACE(own.simulator);
        const json unit = benchUnit(own.index);
        ASSERT_TRUE(unit.is_object()) << rig().at("bench-json").text;
        const SimulatorTally sim = simulator(own.simulator);
        ASSERT_TRUE(sim.said) << "the simulator did not say what it answered";
        const long long sent = unit["requestsSent"].get<long long>();
        const long long received = unit["result"]["receivedPacketCount"].get<long long>();
        if (own.removals == 0)
        {
            EXPECT_EQ(sim.requests, sent);
            EXPECT_EQ(sim.answers, received);
            continue;
        }
        // A request on its way at the removal may be lost, or sent again on the new adapter.
        EXPECT_LE(std::llabs(sim.requests - sent), own.removals);
        EXPECT_GE(sim.answers, received);
        EXPECT_LE(sim.answers,
                  received + unit["result"]["droppedPacketCount"].get<long long>() + own.removals);
    }
}

// The simulators that served several cases (the single-port cases and the bench's first and last unit):
// every request that the runs on that port counted reached it, but for one on its way at each removal
// of the adapter while a run had it, and it answered no more than it was asked (none of them drops).
TEST(DriverRig, SharedSimulatorsSawEveryRequestTheRunsSent)
{
    REQUIRE_RIG();
    struct Shared
    {
        const char* simulator;
        const char* device;
        long long removals;
    };
    const std::vector<json> results = everyResult();
    // The runs of --try-latency on the first adapter write no JSON: 40 requests a completed value (a row
    // of its table), and the stopped trials' "Run interrupted: N of".
    long long trialsSent = 40 * static_cast<long long>(countLines(rig().at("try-latency").text, "100.00 %"));
    const std::string& stopped = rig().at("try-stop-err").text;
    const std::string::size_type at = stopped.find("Run interrupted: ");
    if (at != std::string::npos)
        trialsSent += std::atoll(stopped.c_str() + at + 17);
    for (const Shared& shared : {Shared{"ftdi0", "/dev/ttyUSB0", 2}, // the unplug and the replug case
                                 Shared{"uart", "/dev/ttyS1", 0},    // the guest's UART
                                 Shared{"acm", "/dev/ttyACM0", 0}})
    {
        SCOPED_TRACE(shared.simulator);
        long long sent = 0;
        long long received = 0;
        int runs = 0;
        for (const json& result : results)
            if (result["parameters"]["port"] == shared.device)
            {
                sent += result["requestsSent"].get<long long>();
                received += result["result"]["receivedPacketCount"].get<long long>();
                ++runs;
            }
        EXPECT_GE(runs, 2);
        if (std::string(shared.simulator) == "ftdi0")
            sent += trialsSent;
        const SimulatorTally sim = simulator(shared.simulator);
        ASSERT_TRUE(sim.said) << "the simulator did not say what it answered";
        EXPECT_LE(std::llabs(sim.requests - sent), shared.removals) << sent << " sent in " << runs << " runs";
        EXPECT_EQ(sim.answers, sim.requests);
        EXPECT_GE(sim.answers, received);
    }
}

// Each FTDI adapter's latency timer, as a later run that tries values would use it: the file under
// /sys/bus/usb-serial/devices is the tty's own, root may write it (mode 644, owned by root), each value
// written is read back at once, the first value can be given back, and a value out of range is refused
// and changes nothing. The same while a run has the port, which goes on undisturbed.
TEST(DriverRig, LatencyTimerIsWrittenByRootAndGivenBack)
{
    REQUIRE_RIG();
    const auto adapters = wordsByLine(rig().at("timer").text);
    EXPECT_EQ(adapters.size(), 4u) << rig().at("timer").text;
    for (const char* tty : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"})
    {
        SCOPED_TRACE(tty);
        ASSERT_EQ(adapters.count(tty), 1u) << rig().at("timer").text;
        std::map<std::string, std::string> timer = adapters.at(tty);
        EXPECT_EQ(timer["exists"], "1");
        EXPECT_EQ(timer["same"], "1");
        EXPECT_EQ(timer["mode"], "644");
        EXPECT_EQ(timer["uid"], "0");
        ASSERT_FALSE(timer["first"].empty());
        for (const auto& [written, readBack] : std::vector<std::pair<std::string, std::string>>{
                 {"1", "1"}, {"16", "16"}, {"Back", timer["first"]}})
        {
            EXPECT_EQ(timer["write" + written], "0") << written;
            EXPECT_EQ(timer["read" + written], readBack) << written;
        }
        EXPECT_NE(timer["write256"], "0");
        EXPECT_EQ(timer["read256"], timer["first"]);
    }

    const auto during = wordsByLine(rig().at("timer-during-run").text);
    const json run = rig().jsonOf("timer-run-json");
    ASSERT_TRUE(run.is_object()) << rig().at("timer-run-json").text;
    for (const auto& [written, readBack] : std::vector<std::pair<std::string, std::string>>{
             {"1", "1"}, {"16", "16"}, {"Back", during.count("first") ? during.at("first").at("read") : "?"}})
    {
        SCOPED_TRACE("written while running: " + written);
        ASSERT_EQ(during.count(written), 1u) << rig().at("timer-during-run").text;
        EXPECT_EQ(during.at(written).at("write"), "0");
        EXPECT_EQ(during.at(written).at("read"), readBack);
        EXPECT_EQ(during.at(written).at("running"), "1");
    }
    EXPECT_EQ(rig().at("timer-run-status").text, "exit 0\n");
    EXPECT_EQ(run["end"], "completed");
    const long long sent = run["requestsSent"].get<long long>();
    EXPECT_EQ(sent, run["parameters"]["sampleCount"].get<long long>());
    EXPECT_LE(run["result"]["droppedPacketCount"].get<long long>() * 100, sent);
    expectCoherent(run);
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
    out << "bench: five units at once, the fourth adapter replugged mid-run; "
        << rig().at("bench-status").text;
    out << "unit  device        sent  received  dropped  outages  rate/s  present/s  p99 ms  max ms  "
           "simulator\n";
    const char* simulators[] = {"ftdi0", "ftdi1", "ftdi2", "ftdi3", "uart"};
    for (std::size_t i = 0; i < 5; ++i)
    {
        const json unit = benchUnit(i);
        if (!unit.is_object())
            continue;
        const SimulatorTally sim = simulator(simulators[i]);
        char line[240];
        std::snprintf(
            line, sizeof line, "%-5s %-13s %4lld  %8lld  %7lld  %7zu  %6.1f  %9.1f  %6.1f  %6.1f  %s\n",
            simulators[i], unit["parameters"]["port"].get<std::string>().c_str(),
            unit["requestsSent"].get<long long>(), unit["result"]["receivedPacketCount"].get<long long>(),
            unit["result"]["droppedPacketCount"].get<long long>(), unit["outages"].size(),
            unit["result"]["packetPerSec"].get<double>(),
            unit["result"]["packetPerSecPortPresent"].get<double>(),
            unit["answerTime"]["p99Ms"].get<double>(), unit["answerTime"]["maxMs"].get<double>(),
            sim.said ? (std::to_string(sim.requests) + " requests, " + std::to_string(sim.answers) +
                        " answers over the session")
                           .c_str()
                     : "?");
        out << line;
        if (!unit["outages"].empty())
            out << "      outages " << unit["outages"].dump() << "\n";
    }
    out << "latency timers:\n"
        << rig().at("timer").text << "written during a run:\n"
        << rig().at("timer-during-run").text;
    out << "sysfs:\n" << rig().at("sysfs").text;
    const std::string path = rig().path.substr(0, rig().path.rfind('/') + 1) + "summary.txt";
    std::ofstream(path) << out.str();
    EXPECT_TRUE(readFile(path) == out.str()) << path;
}
