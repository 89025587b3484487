#pragma once

#include "app/run/RunTypes.h"

class CommunicationBase;

// One test run, the one way into a run for both modes and the tests. port null: the serial port named in
// params, at settings' line speed (baudRate), made, opened and closed here; when it does not open, the run
// says so with the name and the system's reason. Otherwise a port that the caller made and owns: it is
// opened here and left to its owner to close. What happens is told to settings' listeners, the run's end
// last (RunListener::runEnded); the record's end says whether the run took place (tookPlace).
RunRecord runSerialTest(const TestParams& params, const RunSettings& settings,
                        CommunicationBase* port = nullptr);
