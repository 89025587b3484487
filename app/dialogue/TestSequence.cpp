#include "app/dialogue/TestSequence.h"

#include "chart/RunLogText.h"

#include "app/dialogue/Dialogue.h"
#include "app/run/DiagnosisListener.h"
#include "app/run/ProgressLine.h"
#include "app/run/Reports.h"
#include "app/run/RunLog.h"
#include "app/run/SerialTestRun.h"
#include "platform/StopSignal.h"
#include "services/Logger.h"

namespace
{
// The dialogue's reports after the run's own log, when the run took place.
class DialogueReports : public RunListener
{
public:
    void runEnded(const RunEndedEvent& e) override
    {
        if (!tookPlace(e.record.end))
            return;
        logTestParams(e.params);
        logTestResult(e.record.result);
        logLineErrorsMoved(e.record);
        logOutOfStepSeen(e.record);
    }
};
} // namespace

int runTestSequence(std::FILE* in, std::FILE* out)
{
    TestParams params;
    if (!askTestParams(params, in, out))
    {
        // A new line where the answers cannot be read at all; the status of bad input, as for options.
        std::fputc('\n', out);
        Logger::log(wxT("The answers are UTF-16 text (a byte-order mark, or NUL bytes between the "
                        "characters): give them ") wxT("as UTF-8 ")
                        wxT("or ANSI text (Notepad: Save As, Encoding UTF-8)"));
        return 2;
    }
    // The progress line first: its new line at the end comes before the log's last messages.
    ProgressLine progress(out);
    RunLog log;
    DialogueReports reports;
    // Why the link was slow: one line after the result report, only where a cause was found.
    DiagnosisListener diagnosis(DiagnosisListener::Mode::Dialogue);
    RunSettings settings;
    settings.listeners = {&progress, &log, &reports, &diagnosis};
    settings.asTheProgram = true;
    runSerialTest(params, settings);
    return StopSignal::flag() != 0 ? 128 + StopSignal::flag() : 0;
}

int runClassicDialogue(std::FILE* in, std::FILE* out)
{
    const int status = runTestSequence(in, out);
    // A port that did not open still gives 0 and waits here; refused answers (2) and a stop signal
    // (130 for SIGINT) do not.
    if (status == 0)
    {
        Logger::log(wxT("") RUN_LOG_FINISHED);
        // At the end of input this returns at once, so piped answers do not leave the program
        // waiting.
        std::fgetc(in);
    }
    return status;
}
