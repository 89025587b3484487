/*
 * Hands each interval, then the run's end, to the CSV writer and passes what it returns to told(),
 * which logs a failure; open() comes first, as it sets the path that message names.
 */
#include "app/scripted/CsvListener.h"

#include "app/ConsoleFilter.h"
#include "comm/UnicodeHelper.h"
#include "services/Logger.h"

#include <cstdio>

bool CsvListener::open(const std::string& target)
{
    path = target;
    std::string reason;
    if (csv.open(path, reason))
        return true;
    std::fprintf(stderr, "serialtest: cannot write %s: %s\n", path.c_str(), reason.c_str());
    return false;
}

void CsvListener::told(OutputWrite write)
{
    if (write != OutputWrite::JustFailed)
        return;
    // A named object, so it still exists during the log call below.
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write the CSV to %s: %s; the run goes on without it"),
                UnicodeHelper::fromByteString(path.c_str()).wc_str(),
                UnicodeHelper::fromByteString(csv.reason().c_str()).wc_str());
}

void CsvListener::intervalEnded(const IntervalRecord& interval)
{
    told(csv.interval(interval));
}

void CsvListener::runEnded(const RunEndedEvent&)
{
    // The last write can fail as a row's can, so its outcome is told too.
    told(csv.finish());
}
