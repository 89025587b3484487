#include "app/AppDirectory.h"
#include "platform/Console.h"
#include "app/LogFile.h"
#include "app/scripted/OptionsRun.h"
#include "app/ProgramArguments.h"
#include "app/dialogue/TestSequence.h"
#include "app/units/UnitsRun.h"
#include "comm/UnicodeHelper.h"
#include "services/DirHelper.h"
#include "services/LogFileState.h"
#include "services/Logger.h"
#include "services/TextCodec.h"

#include <wx/init.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ensureStandardStreams();
    ignoreClosedPipes();
    const ConsoleSetup console;
    ProgramArguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    wxInitializer initializer;
    if (!initializer.IsOk())
    {
        std::fputs("serialtest: cannot initialise wxWidgets\n", stderr);
        return 1;
    }
    TextCodec::install();
    // Without arguments the program is the classic dialogue; any argument makes it a scripted run.
    const bool scripted = argc > 1;
    ProgramOptions options;
    if (scripted)
    {
        // Several ports: a run of this program per port, and one report.
        const int units = runUnitsIfMany(argc, argv);
        if (units >= 0)
            return units;
        const int status = answerWithoutRun(argc, argv, options);
        if (status >= 0)
            return status;
    }
    DirHelper::init(applicationDirectory(argc > 0 ? argv[0] : nullptr));
    wxString folderProblem;
    const wxString logFile = createRunLogFile(
        DirHelper::getDir(DIR_APP, true), UnicodeHelper::fromByteString(options.logDir.c_str()),
        folderProblem, UnicodeHelper::fromByteString(options.logName.c_str()));
    if (scripted && !outputsSpareTheLog(options, logFile))
        return 2;
    // A quiet run names its log in its result lines: the log's start-up line stays in the file.
    showLogStartOnConsole(!(scripted && options.quiet));
    Logger::initLog(logFile);
    if (!folderProblem.empty())
        Logger::log(wxT("%s"), folderProblem.wc_str());

    const int status = scripted ? runWithOptions(options, logFile) : runClassicDialogue(stdin, stdout);
    Logger::closeLog();
    return status;
}
