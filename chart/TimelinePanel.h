#pragma once

#include "chart/ChartLayout.h"
#include "chart/RunSeries.h"

#include <string>
#include <vector>

// The run over time, for runs whose record has intervals: answers per second, the drops of each interval
// in a strip under it, then the answer-time bands; outages shaded across all three. All inside the group
// "timeline".
namespace chart
{

// How wide the timeline's key is, which the image must hold; latency: with the latency strip's samples.
double timelineKeyWidth(bool latency);

// Under the key, a line for each run drawn in no timeline beside runs that are (the dialogue's, an older
// log's), saying why, so that it is not just missing: "run 1: not over time: ...". Empty when none is.
std::vector<std::string> timelineAbsentNotes(const std::vector<RunSeries>& runs);

void appendTimeline(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs);

} // namespace chart
