#pragma once

#include "chart/RunSeries.h"

#include <cstddef>
#include <string>
#include <vector>

// The stall chart: empty reads per byte position as bars, one colour per run (bars side by side per
// position), with labelled axes, a title and a legend that names each run's port, start time, answers
// per second and dropped answers. The same runs always give the same bytes.

// Up to this many positions each has a bar of its own; longer tables are binned (the sum of each bin
// of positions, the bin width a power of two, said in the chart).
const std::size_t maxChartSlots = 256;

// The most runs one chart keeps apart: eight colours, plain and then striped (with hollow marks and dashed
// lines in the answer-time panel).
const std::size_t maxChartRuns = 16;

// The positions per bar for tables of the given length: 1 up to maxChartSlots, then the smallest power
// of two that brings the bars down to maxChartSlots.
std::size_t chartBinWidth(std::size_t positions);

// The whole SVG document (UTF-8). Texts from outside (port names) are escaped, and bytes that are not
// UTF-8 are shown as U+FFFD, so the document is well-formed whatever the runs hold.
std::string renderStallChart(const std::vector<RunSeries>& runs);
