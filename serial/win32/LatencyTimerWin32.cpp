#include "serial/LatencyTimer.h"

// Windows: an FTDI adapter's timer is the registry value LatencyTimer, which its driver reads when the
// adapter is plugged in; a run cannot try values, and nothing is ever changed or left to give back.

LatencyTimer::LatencyTimer(const std::string& port, std::string restoreFile, const std::string&,
                           const std::string&)
    : restoreFile(std::move(restoreFile))
{
    why = "the latency timer of " + port +
          " cannot be tried during a run on Windows: the driver reads it (the registry value LatencyTimer) "
          "only "
          "when the adapter is plugged in; set it in Device Manager, Ports (COM & LPT), the adapter, "
          "Properties, "
          "Port Settings, Advanced, Latency Timer (msec)";
}

LatencyTimer::~LatencyTimer() = default;

int LatencyTimer::currentMs() const
{
    return -1;
}

bool LatencyTimer::set(int)
{
    return false;
}

bool LatencyTimer::restore()
{
    return true;
}

bool LatencyTimer::recover(const std::string&, std::string& message)
{
    message.clear();
    return true;
}
