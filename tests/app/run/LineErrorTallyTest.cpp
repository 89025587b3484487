/*
 * Takes a LineErrorTally through a port's opening, an optional outage and the run's end, and
 * checks the line errors it leaves in the run record. The port is a real handler on a
 * pseudo-terminal, but its driver counters come from a list that each case supplies. That list and
 * the position in it are shared at file level, because the replaced call is a plain function that
 * can't carry state. Each case therefore sets both before the tally takes its first reading.
 */
#include "app/run/LineErrorTally.h"

#include "app/run/RunTypes.h"
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "serial/posix/LineCounterCall.h"
#include "tests/app/run/RunParts.h"
#include "tests/support/PtyDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <linux/serial.h>

namespace
{
// The counters the driver gives, one reading per call; none: refused.
std::vector<std::optional<serial_icounter_struct>> readings;
std::size_t given = 0;

int scripted(int, serial_icounter_struct* counts)
{
    // The last reading repeats once the list is used up, so a single refusal refuses every call.
    // The list needs at least one entry, or size() - 1 would wrap round.
    const std::optional<serial_icounter_struct>& r = readings[std::min(given++, readings.size() - 1)];
    if (!r)
    {
        errno = EINVAL;
        return -1;
    }
    *counts = *r;
    return 0;
}

std::optional<serial_icounter_struct> framing(int frame)
{
    serial_icounter_struct c = {};
    c.frame = frame;
    return c;
}

struct TallyCase
{
    const char* name;
    bool outage; // the port goes and comes back between the opening and the end
    std::vector<std::optional<serial_icounter_struct>> readings;
    bool counted;
    uint32_t frame;
    // Tells a run that had counters at its start and lost them at its end from one that never had
    // any.
    bool lostAtEnd;
};

class LineErrorTallyTest : public ::testing::TestWithParam<TallyCase>
{
};

TEST_P(LineErrorTallyTest, CountsTheWholeRunAcrossOutages)
{
    const TallyCase& c = GetParam();
    PtyDevice device;
    ASSERT_TRUE(device.ok());
    SerialConfig* config = new SerialConfig();
    config->setPortName(wxString::FromUTF8(device.path()));
    std::unique_ptr<SerialPortHandler> port(new SerialPortHandler(config));
    ASSERT_TRUE(port->open());
    readings = c.readings;
    given = 0;
    // Replaced only after the port is open, so opening it can't use up a reading.
    const LineCounterCall before = replaceLineCounterCall(scripted);
    LineErrorTally tally;
    tally.portOpened(*port);
    if (c.outage)
    {
        tally.portGoes(*port);
        tally.portBack(*port); // a new device: its driver counts from 0
    }
    RunRecord record;
    tally.runEnds(*port, record);
    // The replacement outlives this test unless it is undone, and would feed later tests these
    // readings.
    replaceLineCounterCall(before);
    EXPECT_EQ(record.lineErrorsCounted, c.counted);
    EXPECT_EQ(record.lineErrors.frame, c.frame);
    EXPECT_EQ(record.lineErrorsLostAtEnd, c.lostAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Tallies, LineErrorTallyTest,
    ::testing::Values(
        TallyCase{"NoOutage", false, {framing(1), framing(4)}, true, 3, false},
        // 3 before the device went, 2 on the device that came back.
        TallyCase{
            "CarriedOverAnOutage", true, {framing(1), framing(4), framing(0), framing(2)}, true, 5, false},
        TallyCase{"UnreadableAtTheEnd", false, {framing(1), std::nullopt}, false, 0, true},
        TallyCase{"NeverCounted", false, {std::nullopt}, false, 0, false}),
    [](const ::testing::TestParamInfo<TallyCase>& info) { return info.param.name; });
} // namespace
