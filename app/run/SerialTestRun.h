#pragma once

#include "app/run/RunTypes.h"

class CommunicationBase;

// One test run, the one way into a run for both modes and the tests. port null: the serial port named in
// params, at 19200 baud, made, opened and closed here; "Cannot open serial port: " with the name and the
// system's reason goes to the log when it does not open. Otherwise a port that the caller made and owns:
// it is opened here and left to its owner to close. The record's end says whether the run took place
// (tookPlace) and the reports may follow.
RunRecord runSerialTest(const TestParams& params, const RunSettings& settings,
                        CommunicationBase* port = nullptr);
