#include "app/Reports.h"

#include "services/Logger.h"

#include <wx/string.h>

void logTestParams(const TestParams& params)
{
    // Port name and command are the operator's bytes, shown byte for byte and never read as a format.
    const wxString port(params.port.c_str(), wxConvISO8859_1);
    const wxString command(params.realtimeCommand.c_str(), wxConvISO8859_1);
    Logger::log(wxT("TEST PARAMS"));
    Logger::log(wxT("\tport: %s"), port.wc_str());
    Logger::log(wxT("\tsampleCount: %d"), static_cast<int>(params.sampleCount));
    Logger::log(wxT("\tinterWriteDelay: %d"), static_cast<int>(params.interWriteDelay));
    Logger::log(wxT("\treadByteTimeout: %d"), static_cast<int>(params.readByteTimeout));
    Logger::log(wxT("\trealtimeLength: %d"), static_cast<int>(params.realtimeLength));
    Logger::log(wxT("\trealtimeCommand: %s"), command.wc_str());
}

void logTestResult(const TestResult& result)
{
    Logger::log(wxT("TEST RESULT"));
    Logger::log(wxT("\tdropped RT packet count: %d"), static_cast<int>(result.droppedPacketCount));
    Logger::log(wxT("\treceived RT packet count: %d"), static_cast<int>(result.receivedPacketCount));
    Logger::log(wxT("\tsum of empty read: %d"), static_cast<int>(result.emptyReadSum));
    Logger::log(wxT("\tsum of read bytes: %d"), static_cast<int>(result.readByteSum));
    Logger::log(wxT("\tpacketPerSec: %.1f Hz"), result.packetPerSec);
}
