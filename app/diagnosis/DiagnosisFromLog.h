#pragma once

#include "app/diagnosis/LinkDiagnosis.h"
#include "chart/RunSeries.h"

#include <cstdint>

// A diagnosis's figures from a run read back from its log (chart/RunLogReader.h): the empty-read table,
// the counts, the rate, the line and the answer times. The log does not name the budget (its
// readByteTimeout is the reader's, not the series'): the caller gives it. The adapter stays unknown.
DiagnosisInput diagnosisInputOf(const RunSeries& run, uint32_t budget);
