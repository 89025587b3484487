#pragma once

#include "app/run/RunContext.h"
#include "app/run/RunListeners.h"
#include "tests/support/StrictCommunication.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

// The parts of a run for the tests of one of them, without a whole run: a port whose reads follow a
// script, a listener that notes every event, and the run's context around them.

// Reads follow the script: 1 gives the next byte (counting from 0), 0 nothing, -1 an error, other values
// as they are; after the script, every read gives after. A read of more than one byte (setting aside)
// takes a 1 and gives the bytes left of the script's run of 1s. stopAfterReads sets stop at that read
// (0: never), so a loop that never ends by itself ends there.
class ScriptPort : public StrictCommunication
{
public:
    std::vector<int> script;
    int after = 0;
    int opensAfter = 0; // opens fail this many times, then succeed (-1: never)
    int reads = 0;
    int opens = 0;
    int closes = 0;
    int writes = 0;
    unsigned char nextByte = 0;
    int stopAfterReads = 0;
    volatile std::sig_atomic_t stop = 0;

    bool open() override
    {
        ++opens;
        return opensAfter >= 0 && opens > opensAfter;
    }
    bool close() override
    {
        ++closes;
        return true;
    }
    int write(const char*, int count) override
    {
        ++writes;
        return count;
    }
    int writeTimed(const char*, int count) override { return count; }
    int clearReadBuffer() override { return 0; }
    int read(char* buffer, int count) override
    {
        const int r = next();
        if (r != 1)
            return r;
        int n = 1;
        buffer[0] = static_cast<char>(nextByte++);
        while (n < count && peek() == 1)
        {
            next();
            buffer[n++] = static_cast<char>(nextByte++);
        }
        return n;
    }

private:
    int peek() const { return static_cast<std::size_t>(reads) < script.size() ? script[reads] : after; }
    int next()
    {
        const int r = peek();
        ++reads;
        if (stopAfterReads != 0 && reads >= stopAfterReads)
            stop = 1;
        return r;
    }
};

// Every event as a line: "opened PORT", "sent 0", "answer 0 received 4" or "answer 0 dropped",
// "interval 1 sent 3", "progress", "gone", "back", "note TEXT" / "warning TEXT" / "failure TEXT", "ended".
class EventNotes : public RunListener
{
public:
    std::vector<std::string> notes;

    void portOpened(const PortOpenedEvent& e) override { notes.push_back("opened " + e.port); }
    void requestSent(uint32_t request, int) override { notes.push_back("sent " + std::to_string(request)); }
    void answerEnded(const AnswerEndedEvent& e) override
    {
        notes.push_back("answer " + std::to_string(e.request) +
                        (e.outcome.dropped ? std::string(" dropped")
                                           : " received " + std::to_string(e.outcome.received)));
    }
    void intervalEnded(const IntervalRecord& i) override
    {
        notes.push_back("interval " + std::to_string(i.number) + " sent " + std::to_string(i.sent));
    }
    void progress(const RunProgress&) override { notes.push_back("progress"); }
    void portGone(const Outage&) override { notes.push_back("gone"); }
    void portBack(const Outage&) override { notes.push_back("back"); }
    void diagnostic(Diagnostic kind, const wxString& text) override
    {
        const char* name = kind == Diagnostic::Note      ? "note "
                           : kind == Diagnostic::Warning ? "warning "
                                                         : "failure ";
        notes.push_back(name + std::string(text.utf8_str()));
    }
    void runEnded(const RunEndedEvent&) override { notes.push_back("ended"); }

    // The notes that start with prefix.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        std::copy_if(notes.begin(), notes.end(), std::back_inserter(out),
                     [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
        return out;
    }
};

// One run's context over a ScriptPort, its events noted.
struct RunParts
{
    explicit RunParts(uint32_t length = 4, uint32_t budget = 8)
    {
        params.port = "fake";
        params.sampleCount = 3;
        params.realtimeLength = length;
        params.readByteTimeout = budget;
        params.realtimeCommand = "D";
        settings.stop = &port.stop;
        listeners.add(events);
    }

    TestParams params;
    RunSettings settings;
    ScriptPort port;
    EventNotes events;
    RunListeners listeners;
    RunRecord record;
    RunContext run{params, settings, port, listeners, record, RunClock::now()};
};
