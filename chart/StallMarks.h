#pragma once

#include "chart/ChartLayout.h"
#include "chart/RunSeries.h"

#include <string>

// The causes a run named for a slow link, marked on the bars: a dashed line in the run's colour before
// each stall position of the cause, and one label per cause above the plot with its period in bytes and
// in ms ("stall every 30.7 bytes, 16.0 ms: adapter-latency-timer"), or its position for a control unit's
// wait. Nothing for runs without causes, so their charts stay as they were.
namespace chart
{

void appendStallMarks(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs);

} // namespace chart
