#include "app/scripted/JsonStream.h"

#include "app/ConsoleFilter.h"
#include "comm/UnicodeHelper.h"
#include "platform/FileOpen.h"
#include "services/Logger.h"

#include <cerrno>
#include <cstring>

JsonStream::~JsonStream()
{
    if (file != nullptr && file != stdout)
        std::fclose(file);
}

bool JsonStream::open(const std::string& target)
{
    path = target;
    file = path == "-" ? stdout : openStreamForWriting(path);
    if (file == nullptr)
        std::fprintf(stderr, "serialtest: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return file != nullptr;
}

void JsonStream::write(const std::string& line)
{
    if (file == nullptr || failed)
        return;
    failed = std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0;
    if (failed)
        reason = std::strerror(errno != 0 ? errno : EIO);
}

void JsonStream::intervalEnded(const IntervalRecord& interval)
{
    write(jsonIntervalLine(interval));
}

void JsonStream::runEnded(const RunEndedEvent& e)
{
    write(jsonResultLine(summary, e));
    if (!failed)
        return;
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write the JSON stream to %s: %s"),
                UnicodeHelper::fromByteString(path.c_str()).wc_str(),
                UnicodeHelper::fromByteString(reason.c_str()).wc_str());
}
