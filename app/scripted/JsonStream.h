#pragma once

#include "app/run/RunEvents.h"
#include "app/scripted/JsonResult.h"
#include "platform/WholeLines.h"

#include <cstdio>
#include <memory>
#include <string>

// --json-stream: one JSON object a line, each written through as it comes, so a tool that follows the
// file (or standard output) has every interval the moment it ends; the result is the last line. Each line
// goes whole or not at all (a file is cut back to its last whole line), and a stream that stops (a full
// disk, a reader that went away) is said at once, once, and written no more.
class JsonStream : public RunListener
{
public:
    // summary: the run's version, start and log file (its params and record are the event's).
    explicit JsonStream(const RunSummary& summary) : summary(summary) {}
    ~JsonStream() override;
    JsonStream(const JsonStream&) = delete;
    JsonStream& operator=(const JsonStream&) = delete;

    // False, with the reason on standard error, when the file cannot be made.
    bool open(const std::string& target);

    void intervalEnded(const IntervalRecord& interval) override;
    // The result as the stream's last line.
    void runEnded(const RunEndedEvent& e) override;

    // False when a line could not be written whole.
    bool written() const { return lines == nullptr || lines->reason() == 0; }

private:
    void write(const std::string& line);

    const RunSummary& summary;
    std::FILE* file = nullptr;
    std::unique_ptr<WholeLines> lines;
    std::string path;
};
