/*
 * Turns each ended interval, and at last the whole run, into one JSON line and passes it to the
 * private write(), which falls silent after the first line that fails. open() comes first: without
 * it write() drops its lines and written() still says true.
 */
#include "app/scripted/JsonStream.h"

#include "app/ConsoleFilter.h"
#include "comm/UnicodeHelper.h"
#include "platform/FileOpen.h"
#include "services/Logger.h"

#include <cerrno>
#include <cstring>

JsonStream::~JsonStream()
{
    // Standard output belongs to the process, so it stays open for whatever else prints there.
    if (file != nullptr && file != stdout)
        std::fclose(file);
}

bool JsonStream::open(const std::string& target)
{
    path = target;
    file = path == "-" ? stdout : openStreamForWriting(path);
    if (file == nullptr)
    {
        std::fprintf(stderr, "serialtest: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    lines = std::make_unique<WholeLines>(file);
    return true;
}

void JsonStream::write(const std::string& line)
{
    // reason() stays at the first error, which is why the failure below is logged once only.
    if (lines == nullptr || lines->reason() != 0)
        return;
    if (lines->write(line.data(), line.size()))
        return;
    // Said when it happens, so that an operator of a long run learns it then, not hours later.
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write the JSON stream to %s: %s"),
                UnicodeHelper::fromByteString(path.c_str()).wc_str(),
                UnicodeHelper::fromByteString(std::strerror(lines->reason())).wc_str());
}

void JsonStream::intervalEnded(const IntervalRecord& interval)
{
    write(jsonIntervalLine(interval));
}

void JsonStream::runEnded(const RunEndedEvent& e)
{
    write(jsonResultLine(summary, e));
}
