#pragma once

#include <string>
#include <vector>

// What the stall chart program is asked to do.
struct StallChartOptions
{
    std::string output = "stallchart.svg"; // the image to write
    std::vector<std::string> logs;         // serialtest log files, one run each, in legend order
    bool help = false;
    bool version = false;
};

// Parses argv: [-o FILE | --output FILE | --output=FILE] [-h | --help] [-V | --version] [--] LOG...; options
// and logs in any order, "--" ends the options. False with a message for a bad or repeated option or no log.
bool parseStallChartOptions(int argc, char** argv, StallChartOptions& options, std::string& error);

// The --help text.
std::string stallChartUsage();
