#pragma once

#include <wx/log.h>
#include <wx/string.h>

#include <string>
#include <vector>

// Keeps the raw text (UTF-8) of every message logged while it is the active target, in this process;
// puts the previous target back when it goes.
class LogCapture : public wxLog
{
public:
    LogCapture() : previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages;

protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        messages.push_back(std::string(message.utf8_str()));
    }

private:
    wxLog* previous;
};
