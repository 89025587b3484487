/*
 * Checks how RunListeners passes events on to its listeners, whether they are given at
 * construction or through add. The listeners of a test write into one shared vector, so a single
 * comparison covers both what each one heard and the order between them. A listener that throws
 * and one that overrides nothing are the edge cases.
 */
#include "app/run/RunListeners.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace
{
// Notes its name and each diagnostic it hears in one shared list; fails as it is told.
class Noting : public RunListener
{
public:
    Noting(std::string name, std::vector<std::string>& heard, bool throws = false)
        : name(std::move(name)), heard(heard), throws(throws)
    {
    }
    void diagnostic(Diagnostic, const wxString& text) override
    {
        // Throws before the push, so a failed diagnostic leaves no line in the list; portGone does
        // not throw, so the same listener can still be heard afterwards.
        if (throws)
            throw std::bad_alloc();
        heard.push_back(name + ": " + std::string(text.utf8_str()));
    }
    void portGone(const Outage&) override { heard.push_back(name + ": gone"); }

private:
    std::string name;
    std::vector<std::string>& heard;
    bool throws;
};

TEST(RunListenersTest, EveryListenerHearsEveryEventInTheOrderTheyWereAdded)
{
    std::vector<std::string> heard;
    Noting first("first", heard);
    Noting second("second", heard);
    RunListeners listeners({&first, &second});
    // The accented text goes in as wide characters and is compared as UTF-8, so a lossy conversion
    // on the way would show.
    listeners.say(Diagnostic::Note, wxT("%s: %d of %u"), wxString(wxT("R\u00e9sum\u00e9")).wc_str(), -1, 5u);
    listeners.portGone(Outage());
    EXPECT_EQ(heard,
              (std::vector<std::string>{"first: R\u00e9sum\u00e9: -1 of 5",
                                        "second: R\u00e9sum\u00e9: -1 of 5", "first: gone", "second: gone"}));
}

TEST(RunListenersTest, AListenerThatFailsLosesTheEventButStopsNoOther)
{
    std::vector<std::string> heard;
    Noting failing("failing", heard, true);
    Noting after("after", heard);
    RunListeners listeners;
    listeners.add(failing);
    listeners.add(after);
    listeners.diagnostic(Diagnostic::Failure, wxT("one"));
    listeners.portGone(Outage());
    // "failing: gone" shows that the throw cost that listener one event and not its place among
    // the listeners.
    EXPECT_EQ(heard, (std::vector<std::string>{"after: one", "failing: gone", "after: gone"}));
}

TEST(RunListenersTest, AListenerTakesOnlyTheEventsItWants)
{
    // The defaults do nothing: a listener of one event compiles and runs with every other.
    RunListener quiet;
    RunListeners listeners({&quiet});
    TestParams params;
    RunRecord record;
    const LinkFigures link;
    const AnswerOutcome outcome;
    const char bytes[answerBufferMinimum] = {};
    listeners.requestSent(0, 1);
    listeners.answerEnded({0, outcome, false, 0, bytes});
    listeners.intervalEnded(IntervalRecord());
    listeners.progress(RunProgress());
    listeners.portBack(Outage());
    listeners.runEnded({params, record, link});
    SUCCEED();
}
} // namespace
