#pragma once

#include "chart/ChartLayout.h"
#include "chart/RunSeries.h"

#include <string>
#include <vector>

// The empty reads per byte position as bars, one colour per run, with their axes.
namespace chart
{

void appendBarsPanel(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs);

} // namespace chart
