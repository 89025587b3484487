#pragma once

#include "app/TestParams.h"

#include <cstdint>
#include <cstdio>

class CommunicationBase;

// The largest answer length a run accepts: one byte and one 32-bit counter per position are allocated,
// and the empty-read table logs one row per position.
const uint32_t maxRealtimeLength = 65536;

// One test run on a serial port of the given name at 19200 baud; progress lines go to out. True when
// the port was opened and the run took place (the reports may follow); false, with a message in the
// log, when the port could not be opened or the answer length cannot be served.
bool runSerialTest(const TestParams& params, TestResult& result, std::FILE* out);

// The same on a port that the caller made and owns; it is opened here and left to its owner to close.
bool runSerialTest(const TestParams& params, TestResult& result, CommunicationBase& port, std::FILE* out);
