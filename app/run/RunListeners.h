#pragma once

#include "app/run/RunEvents.h"

#include <vector>

// The outputs of one run, told every event in the order they were added. A listener that throws (a
// failed allocation while it formats) loses that event only: the run and the listeners after it go on.
class RunListeners
{
public:
    RunListeners() = default;
    explicit RunListeners(std::vector<RunListener*> listeners) : list(std::move(listeners)) {}

    void add(RunListener& listener) { list.push_back(&listener); }

    void portOpened(const PortOpenedEvent& e)
    {
        each([&](RunListener& l) { l.portOpened(e); });
    }
    void portCleared(int bytes)
    {
        each([&](RunListener& l) { l.portCleared(bytes); });
    }
    void requestSent(uint32_t request, int bytesSent)
    {
        each([&](RunListener& l) { l.requestSent(request, bytesSent); });
    }
    void answerEnded(const AnswerEndedEvent& e)
    {
        each([&](RunListener& l) { l.answerEnded(e); });
    }
    void intervalEnded(const IntervalRecord& i)
    {
        each([&](RunListener& l) { l.intervalEnded(i); });
    }
    void slotsTimed(const LatencyHistogram& latency)
    {
        each([&](RunListener& l) { l.slotsTimed(latency); });
    }
    void progress(const RunProgress& p)
    {
        each([&](RunListener& l) { l.progress(p); });
    }
    void portGone(const Outage& o)
    {
        each([&](RunListener& l) { l.portGone(o); });
    }
    void portBack(const Outage& o)
    {
        each([&](RunListener& l) { l.portBack(o); });
    }
    void diagnostic(Diagnostic kind, const wxString& text)
    {
        each([&](RunListener& l) { l.diagnostic(kind, text); });
    }
    void runEnded(const RunEndedEvent& e)
    {
        each([&](RunListener& l) { l.runEnded(e); });
    }

    // A diagnostic from a printf-style literal format, as Logger::log takes it ("%s" takes wide text).
    void say(Diagnostic kind, const wxChar* format, ...);

private:
    template <typename Call> void each(const Call& call)
    {
        for (RunListener* listener : list)
            try
            {
                call(*listener);
            }
            catch (...)
            {
                // The event is lost to this listener; the others still have it.
            }
    }

    std::vector<RunListener*> list;
};
