#pragma once

#include "tools/support/Subprocess.h"

#include <string>
#include <vector>

// What a start of the simulator gives back: the device it serves, or why it did not start.
struct SimulatorStarted
{
    std::string device;
    std::string error;
};

// Starts the simulated control unit (ecusim at path, with args after its path) in process, with setup's
// standard input and error; its standard output is a pipe read here for the first line, which names the
// device it serves. False with started.error set when it does not start or does not name its device
// within 5 s.
bool startSimulator(Subprocess& process, const std::string& path, const std::vector<std::string>& args,
                    Subprocess::Setup setup, SimulatorStarted& started);
