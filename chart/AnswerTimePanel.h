#pragma once

#include "chart/ChartLayout.h"
#include "chart/RunSeries.h"

#include <string>
#include <vector>

// The answer-time panel of timed runs: how each run's answer times spread, with its median, 99th
// percentile and one answer's wire time; all inside the group "answer-times".
namespace chart
{

// What the panel's key says of one run: its answers' figures, or why the panel has none of it.
std::string answerKeyText(const RunSeries& run);

void appendAnswerTimes(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs);

} // namespace chart
