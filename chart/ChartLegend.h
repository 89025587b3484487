#pragma once

#include "chart/ChartLayout.h"
#include "chart/RunSeries.h"

#include <cstddef>
#include <string>

// The legend: one line per run that names it (port, start, log) and gives its figures and, for a run
// that was judged, its verdict.
namespace chart
{

// One run's line, already escaped; its port cut to portChars characters.
std::string legendText(const RunSeries& run, std::size_t portChars);

void appendLegend(std::string& svg, const ChartLayout& layout);

} // namespace chart
