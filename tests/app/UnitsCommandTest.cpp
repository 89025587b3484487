// How a command line of several ports is read (the ports, the labels, what each unit's run is given) and
// how the units' results make one report, without running any unit.
#include "app/scripted/OptionTable.h"
#include "app/units/UnitsCommand.h"
#include "app/units/UnitsLiveLine.h"
#include "app/units/UnitsReport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyDevice.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// What one call of readUnitsCommand gave back. The return value and the error are kept apart
// because both can be set: a command line of several ports that is refused gives several as true
// and an error that is not empty.
struct Read
{
    bool several = false;
    UnitsCommand command;
    std::string error;
};

// Takes the arguments by value because it changes them: it puts the program's name in front and
// hands out writable pointers into the strings.
Read readCommand(std::vector<std::string> args)
{
    // A command line starts with the program's name. It has to go in before the pointers are taken
    // below, since an insertion moves the strings and would leave earlier pointers dangling.
    args.insert(args.begin(), "serialtest");
    std::vector<char*> argv;
    // By reference, so that the pointers lead into args, which lives until the return, and not
    // into a copy that ends with each turn of the loop. An empty argument still gives a valid
    // pointer to its closing null, which the case with an empty port needs.
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    Read read;
    read.several = readUnitsCommand(static_cast<int>(argv.size()), argv.data(), read.command, read.error);
    return read;
}

// Keeps the order of the units, so a comparison with the result checks the order of the ports as
// well as their names.
std::vector<std::string> portsOf(const UnitsCommand& command)
{
    std::vector<std::string> ports;
    for (const UnitsCommand::Unit& unit : command.units)
        ports.push_back(unit.port);
    return ports;
}
} // namespace

// Every form of -p counts, in the order given; fewer than two is a run of one as before.
TEST(UnitsCommandTest, PortsComeFromEveryFormInTheirOrder)
{
    // The ports of a case are looked at where several is true; in the other rows the empty list
    // says nothing about what was read.
    const struct
    {
        std::vector<std::string> args;
        bool several;
        std::vector<std::string> ports;
    } cases[] = {
        {{"-p", "/dev/ttyUSB0"}, false, {}},
        {{"/dev/ttyUSB0", "-n", "5"}, false, {}},
        // Arguments without an option are a run of one port's; its parser refuses a second.
        {{"/dev/a", "-n", "5", "/dev/b"}, false, {}},
        {{"/dev/a", "-p", "/dev/b"}, false, {}},
        {{"-p", "/dev/a", "--", "-odd"}, false, {}},
        {{"-p", "/dev/a", "-p", "/dev/b"}, true, {"/dev/a", "/dev/b"}},
        {{"--port", "/dev/a", "--port=/dev/b", "-p/dev/c"}, true, {"/dev/a", "/dev/b", "/dev/c"}},
        // A value that looks like a port is the value of its option.
        {{"-c", "/dev/x", "-p", "/dev/a", "-j", "out.json", "-p", "/dev/b"}, true, {"/dev/a", "/dev/b"}},
    };
    for (const auto& c : cases)
    {
        const Read read = readCommand(c.args);
        EXPECT_EQ(read.several, c.several) << c.args.front();
        // For a run of one port the flag alone matters here: its command and error are not
        // compared.
        if (c.several)
        {
            EXPECT_EQ(read.error, "");
            EXPECT_EQ(portsOf(read.command), c.ports);
        }
    }
}

// The run's values go to every unit as given; the whole run's outputs stay with this program.
TEST(UnitsCommandTest, SharedAndOwnArgumentsAreSorted)
{
    // The shared arguments, the program's own and the ports are mixed on purpose: each list must
    // keep the order given, the ports must show up in neither, and --duration=10 must stay one
    // word.
    const Read read = readCommand({"-n", "50", "--reopen", "-q", "--json", "all.json", "-s", "all.svg",
                                   "--duration=10", "-p", "/dev/a", "-p", "/dev/b", "-r", "115200"});
    // Stops the test here if the reading failed, as units[1] below needs two units.
    ASSERT_TRUE(read.several);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.command.shared,
              (std::vector<std::string>{"-n", "50", "--reopen", "--duration=10", "-r", "115200"}));
    EXPECT_EQ(read.command.own, (std::vector<std::string>{"-q", "--json", "all.json", "-s", "all.svg"}));
    // The second unit has no label, so no --label is passed and its log is named b, after the end
    // of its port. The -q at the end comes from the last argument, false for not verbose, and not
    // from the -q in own: the next test leaves own empty and gets it too.
    const std::vector<std::string> args =
        unitArguments(read.command, read.command.units[1], "/tmp/u1.jsonl", false);
    EXPECT_EQ(args, (std::vector<std::string>{"-n", "50", "--reopen", "--duration=10", "-r", "115200",
                                              "--port", "/dev/b", "--log-name", "b", "--json-stream",
                                              "--json", "/tmp/u1.jsonl", "-q"}));
}

// A file that each unit writes as it goes (the CSV, the metrics) is one per unit, named by the unit.
TEST(UnitsCommandTest, AFileOfEachUnitIsNamedByTheUnit)
{
    // Filled by hand, so that this half of the test holds whether or not the option table knows
    // these options.
    UnitsCommand command;
    // The fields are the port, the label and the file name. The second unit has a label, so its
    // arguments also carry --label SN2.
    command.units = {{"/dev/a", "", "a"}, {"/dev/b", "SN2", "SN2"}};
    command.shared = {"-n", "5"};
    command.perUnit = {{"--csv", "run.csv"}, {"--metrics", "/var/lib/m.prom"}};
    EXPECT_EQ(unitArguments(command, command.units[1], "s.jsonl", false),
              (std::vector<std::string>{"-n", "5", "--csv", "run-SN2.csv", "--metrics", "/var/lib/m-SN2.prom",
                                        "--port", "/dev/b", "--log-name", "SN2", "--json-stream", "--json",
                                        "s.jsonl", "--label", "SN2", "-q"}));
    // Where the options are known, they are sorted so; standard output cannot take one file per unit.
    if (findOption("csv", true) != nullptr)
    {
        const Read read = readCommand({"-p", "/dev/a", "-p", "/dev/b", "--csv", "x.csv"});
        EXPECT_EQ(read.command.perUnit,
                  (std::vector<std::pair<std::string, std::string>>{{"--csv", "x.csv"}}));
        EXPECT_NE(readCommand({"-p", "/dev/a", "-p", "/dev/b", "--csv", "-"})
                      .error.find("cannot write to standard output"),
                  std::string::npos);
    }
}

// A unit's name is its label; its files are named by its label or its port, never two alike.
TEST(UnitsCommandTest, LabelsNameUnitsAndTheirFiles)
{
    // The first and third ports end in the same name, and the labels hold a space, an equals sign
    // and a slash. For COM5=socket=3 the first equals sign ends the port, which leaves socket=3 as
    // the label.
    const Read read = readCommand({"-p", "/dev/ttyUSB0", "-p", "/dev/pts/4", "-p", "/run/a/ttyUSB0", "-p",
                                   "COM5", "-p", "/dev/b", "--label", "/dev/pts/4=SN 0042",
                                   "--label=COM5=socket=3", "--label", "/dev/b=bay/2"});
    ASSERT_TRUE(read.several);
    ASSERT_EQ(read.error, "");
    const std::vector<UnitsCommand::Unit>& units = read.command.units;
    // The loop below indexes units and expected with the same i, so the counts must agree first.
    ASSERT_EQ(units.size(), 5u);
    // Without a label the unit's name is the whole port, while the file name is its last part. The
    // third unit would be ttyUSB0 again and gets -2; the slash in bay/2 becomes an underscore in
    // the file name alone.
    const struct
    {
        const char* label;
        const char* name;
        const char* fileName;
    } expected[] = {{"", "/dev/ttyUSB0", "ttyUSB0"},
                    {"SN 0042", "SN 0042", "SN 0042"},
                    {"", "/run/a/ttyUSB0", "ttyUSB0-2"},
                    {"socket=3", "socket=3", "socket=3"},
                    {"bay/2", "bay/2", "bay_2"}}; // a file beside the others, not in a folder
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        EXPECT_EQ(units[i].label, expected[i].label) << i;
        EXPECT_EQ(unitName(units[i]), expected[i].name) << i;
        EXPECT_EQ(units[i].fileName, expected[i].fileName) << i;
    }
    // Nothing but ports and labels was given, so there are no shared arguments and the list starts
    // with --port.
    const std::vector<std::string> args = unitArguments(read.command, units[1], "s", true);
    EXPECT_EQ(args, (std::vector<std::string>{"--port", "/dev/pts/4", "--log-name", "SN 0042",
                                              "--json-stream", "--json", "s", "--label", "SN 0042"}))
        << "verbose: no -q; the label as a run of one port takes it";
}

// Each usage error names what is wrong.
TEST(UnitsCommandTest, PortsAndLabelsThatDoNotFitAreRefused)
{
    // A real terminal and a link to it: the two paths differ as text, so they can be found to be
    // one device only by following the link.
    PtyDevice device;
    ASSERT_TRUE(device.ok());
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    ASSERT_EQ(::symlink(device.path().c_str(), link.c_str()), 0);
    // Each text is a part of the expected message. In the first case another port stands between
    // the two equal ones, so comparing neighbours would not be enough.
    const struct
    {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"-p", "/dev/a", "-p", "/dev/b", "-p", "/dev/a"}, "the port /dev/a is given twice"},
        {{"-p", device.path(), "-p", link}, device.path() + " and " + link + " are one device"},
        {{"-p", "/dev/a", "-p", "", "-p", "/dev/b"}, "needs a value that is not empty"},
        {{"-p", "/dev/a", "-p", "/dev/b", "/dev/c"},
         "unexpected argument \"/dev/c\": in a run of several ports each port comes with -p (--port)\n"
         "Usage: serialtest [OPTION]... [PORT]"},
        {{"-p", "/dev/a", "-p", "/dev/b", "--label", "SN1"},
         "--label takes PORT=NAME in a run of several ports"},
        {{"-p", "/dev/a", "-p", "/dev/b", "--label", "/dev/a="}, "--label takes PORT=NAME"},
        {{"-p", "/dev/a", "-p", "/dev/b", "--label", "/dev/c=x"},
         "names the port /dev/c, which is not one of"},
        {{"-p", "/dev/a", "-p", "/dev/b", "--label", "/dev/a=x", "--label", "/dev/a=y"},
         "the port /dev/a is labelled twice"},
        {{"-p", "/dev/a", "-p", "/dev/b", "--label", "/dev/a=x", "--label", "/dev/b=x"},
         "the label x is given to two ports"},
    };
    for (const auto& c : cases)
    {
        const Read read = readCommand(c.args);
        // A refused command line still counts as one of several ports, so a caller has to look at
        // the error as well as at the returned flag.
        EXPECT_TRUE(read.several);
        EXPECT_NE(read.error.find(c.says), std::string::npos) << read.error;
    }
}

TEST(UnitsCommandTest, AUnitsFileNameGoesBeforeTheExtension)
{
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {{"out.csv", "out-u1.csv"},
                 {"/var/lib/node/m.prom", "/var/lib/node/m-u1.prom"},
                 {"dir.d/plain", "dir.d/plain-u1"},
                 {".hidden", ".hidden-u1"},
                 {"C:\\x.y\\run.csv", "C:\\x.y\\run-u1.csv"}};
    for (const auto& c : cases)
        EXPECT_EQ(pathForUnit(c.path, "u1"), c.expected) << c.path;
}

namespace
{
// Builds a unit as if it had run: the label b gives the port /dev/b. The result stays unparsed
// text, so that a test can pass an empty or broken one.
UnitOutcome outcome(const std::string& label, const std::string& result, int status)
{
    UnitOutcome o;
    o.unit.port = "/dev/" + label;
    o.unit.label = label;
    o.result = result;
    o.exitStatus = status;
    return o;
}

// The figures behind the table's first row: 10 dropped of 90 + 10 makes 10.00 %, 0.8634 shows as
// 0.863, and 41.25 ms, halfway between two tenths, as 41.2. The text must end with the closing
// brace of the whole object, because the verdict test cuts off that one character to add a member.
const std::string completed =
    R"({"type":"result","logFile":"/logs/a.txt","end":"completed","result":{"receivedPacketCount":90,)"
    R"("droppedPacketCount":10,"packetPerSec":25.5,"ofWireLimit":0.8634,"wireLimitApplies":true},)"
    R"("answerTime":{"p99Ms":41.25},"outages":[{"t":1}],"adapter":{"driver":"ftdi_sio","vendorId":"0403",)"
    R"("productId":"6001"}})";
// Has a log file but no figures, which sets it apart from a unit that left no result at all.
const std::string notOpened =
    R"({"type":"result","logFile":"/logs/c.txt","end":"portNotOpened","result":{}})";
} // namespace

// The worst unit decides: a failed unit over a broken limit over a pass; a stop signal over all.
TEST(UnitsReportTest, TheExitStatusIsTheWorstOfTheUnits)
{
    // The worst is not the largest number: 1 wins over 3. Without a stop signal, -1, 2 and 130
    // also count as a failed unit and give 1; with signal 2 the status is 128 + 2 = 130.
    const struct
    {
        std::vector<int> statuses;
        int signal;
        int expected;
    } cases[] = {
        {{0, 0, 0}, 0, 0}, {{0, 3, 0}, 0, 3},    {{3, 1, 0}, 0, 1}, {{0, -1}, 0, 1},
        {{0, 130}, 0, 1},  {{130, 130}, 2, 130}, {{0, 2}, 0, 1},
    };
    for (const auto& c : cases)
    {
        // The result text is the same for each unit, so the differences between the cases come
        // from the statuses and the signal alone.
        std::vector<UnitOutcome> outcomes;
        for (const int status : c.statuses)
            outcomes.push_back(outcome("u", completed, status));
        EXPECT_EQ(unitsExitStatus(outcomes, c.signal), c.expected) << c.statuses.size();
    }
}

// The word comes from the result and the status together. Status 1 gives error for a completed run
// but no port where the end says so, and text that cannot be parsed is treated like an empty
// result.
TEST(UnitsReportTest, EachUnitsVerdictInOneWord)
{
    // Takes off the last brace, adds the verdict and closes the object again. With status 0 this
    // must still read FAIL: a failed verdict in the result is enough.
    const std::string withVerdict =
        completed.substr(0, completed.size() - 1) + R"(,"verdict":{"pass":false}})";
    const struct
    {
        std::string result;
        int status;
        const char* verdict;
    } cases[] = {{completed, 0, "pass"},      {completed, 3, "FAIL"},       {withVerdict, 0, "FAIL"},
                 {completed, 130, "stopped"}, {completed, 1, "error"},      {notOpened, 1, "no port"},
                 {"", 1, "no result"},        {"{not json", 1, "no result"}};
    for (const auto& c : cases)
        EXPECT_EQ(unitVerdict(outcome("u", c.result, c.status)), c.verdict) << c.result << " " << c.status;
}

// A row per unit with its figures, the units that have none shown so, and where each log is.
TEST(UnitsReportTest, TheTableHasARowPerUnit)
{
    const std::vector<UnitOutcome> outcomes = {outcome("a", completed, 0), outcome("bb", "", 1),
                                               outcome("c", notOpened, 1)};
    // The names a and bb differ in length to show the padding. The whole text is compared, so a
    // change to a column's width or to the rounding of 12.34 s has to be made here too.
    const std::string table = unitsTable(outcomes, 12.34);
    EXPECT_EQ(table,
              "serialtest: 3 units in 12.3 s, 1 passed\n"
              "unit  adapter             received  dropped  answers/s  share      p99  outages  verdict\n"
              "a     ftdi_sio 0403:6001        90  10.00 %       25.5  0.863  41.2 ms        1  pass\n"
              "bb    -                          -        -          -      -        -        -  no result\n"
              "c     -                          -        -          -      -        -        -  no port\n"
              "log of a: /logs/a.txt\n"
              "log of bb: no log file\n"
              "log of c: /logs/c.txt\n");
}

// The JSON result holds each unit's own result object, its label and status, and the run's verdict; the
// stream's last object is the same on one line.
TEST(UnitsReportTest, TheJsonResultHoldsEveryUnitsResult)
{
    // The second unit left no result, so its entry has to be built from what the outcome itself
    // holds.
    const std::vector<UnitOutcome> outcomes = {outcome("a", completed, 0), outcome("b", "", 1)};
    // The 1 is the run's exit status. The last argument chooses the form: true for the document,
    // which has no type, false for the stream's single line. Text that is not JSON makes parse
    // throw, which fails the test.
    const nlohmann::json doc =
        nlohmann::json::parse(unitsJson(outcomes, "1.2.3", "2027-01-01T00:00:00+00:00", 1, true));
    EXPECT_FALSE(doc.contains("type"));
    ASSERT_EQ(doc["units"].size(), 2u);
    EXPECT_EQ(doc["units"][0]["result"]["receivedPacketCount"], 90);
    EXPECT_FALSE(doc["units"][0].contains("type"));
    EXPECT_EQ(doc["units"][0]["label"], "a");
    EXPECT_EQ(doc["units"][0]["exitStatus"], 0);
    // With no result to copy from, the port comes from the unit, and the end is null instead of
    // being left out.
    EXPECT_EQ(doc["units"][1]["parameters"]["port"], "/dev/b");
    EXPECT_TRUE(doc["units"][1]["end"].is_null());
    EXPECT_EQ(doc["verdict"], nlohmann::json::parse(R"({"pass":false,"failed":["b"]})"));
    EXPECT_EQ(doc["exitStatus"], 1);
    const std::string line = unitsJson(outcomes, "1.2.3", "2027-01-01T00:00:00+00:00", 1, false);
    // The first line break found is also the last character, so the object lies on one line and
    // the line is ended.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    nlohmann::json streamed = nlohmann::json::parse(line);
    EXPECT_EQ(streamed["type"], "units");
    // With the type taken off, the two forms must be equal in every member.
    streamed.erase("type");
    EXPECT_EQ(streamed, doc);

    // Has no label: the tagged line must then say null, so that a reader finds the key on lines of
    // units without one too.
    UnitsCommand::Unit unit{"/dev/a", "", "a"};
    const nlohmann::json tagged =
        nlohmann::json::parse(taggedStreamLine(R"({"type":"interval","received":5})", unit));
    EXPECT_EQ(tagged["port"], "/dev/a");
    EXPECT_TRUE(tagged["label"].is_null());
    EXPECT_EQ(tagged["received"], 5);
}

// The line gives the time, then for each unit its name, received/dropped and a word if it has
// ended or its port is gone.
TEST(UnitsReportTest, TheLiveLineShowsEachUnitWithinItsWidth)
{
    std::vector<UnitProgress> units(2);
    units[0].received = 120;
    units[1].received = 7;
    units[1].dropped = 3;
    units[1].gone = true;
    // The planned length is in milliseconds: 4.2 s of 10000 ms shows as 4/10 s. A length of 0, as
    // in the next call, leaves out the slash and the total.
    EXPECT_EQ(UnitsLiveLine::text({"a", "b"}, units, 4.2, 10000, 79), "4/10 s  a 120/0  b 7/3 gone");
    units[0].ended = true;
    EXPECT_EQ(UnitsLiveLine::text({"a", "b"}, units, 4.2, 0, 79), "4 s  a 120/0 end  b 7/3 gone");
    // Twenty units at 14 characters each, two spaces and "ttyUSB10 0/0", make far more than 79.
    // The cut keeps 76 characters and adds three dots, so the width given includes the dots.
    const std::string cut = UnitsLiveLine::text(std::vector<std::string>(20, "ttyUSB10"),
                                                std::vector<UnitProgress>(20), 1, 0, 79);
    EXPECT_EQ(cut.size(), 79u);
    EXPECT_EQ(cut.substr(76), "...");
}
