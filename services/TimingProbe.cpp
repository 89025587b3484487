/*
 * Measures wall-clock time from construction to destruction and reports it through Logger.
 */
#include "services/TimingProbe.h"

#include "services/Logger.h"

#include <cstdint>

TimingProbe::TimingProbe(const wxString& name, bool logStart)
    : functionName(name), startTime(wxDateTime::UNow())
{
    if (logStart)
        Logger::log(wxT("Start function: %s"), functionName.wc_str());
}

TimingProbe::~TimingProbe()
{
    const wxLongLong span = (wxDateTime::UNow() - startTime).GetMilliseconds();
    // The unsigned step cuts GetLo() to 32 bits where long is wider: 4294967297 ms logs as 1.
    const int elapsed = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(span.GetLo())));
    Logger::log(wxT("Execute time: %i ms for function: %s"), elapsed, functionName.wc_str());
}
