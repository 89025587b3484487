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

void appendTimeline(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs);

} // namespace chart
