/*
 * Writes the JSON result once, when the run ends; written() is true until then and turns false
 * when the write fails, which is also logged with its reason.
 */
#include "app/scripted/JsonResultFile.h"

#include "app/ConsoleFilter.h"
#include "comm/UnicodeHelper.h"
#include "services/Logger.h"

void JsonResultFile::runEnded(const RunEndedEvent& e)
{
    std::string reason;
    ok = writeJsonResult(path, summary, e, reason);
    if (ok)
        return;
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write the JSON result to %s: %s"),
                UnicodeHelper::fromByteString(path.c_str()).wc_str(),
                UnicodeHelper::fromByteString(reason.c_str()).wc_str());
}
