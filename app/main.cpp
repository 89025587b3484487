#include "app/AppDirectory.h"
#include "app/Console.h"
#include "app/LogFile.h"
#include "app/Options.h"
#include "app/OptionsRun.h"
#include "app/ProgramArguments.h"
#include "app/TestSequence.h"
#include "services/DirHelper.h"
#include "services/Logger.h"
#include "services/TextCodec.h"

#include <wx/init.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// Help, version, the port list or a usage error end the program here, before any file is made: the exit
// status, or -1 to go on with the run.
int answerWithoutRun(int argc, char** argv, ProgramOptions& options)
{
    std::string error;
    if (!parseOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "serialtest: %s\nTry serialtest --help.\n", error.c_str());
        return 2;
    }
    int status = 0;
    if (options.action == ProgramOptions::Action::Help)
        std::fputs(usageText().c_str(), stdout);
    else if (options.action == ProgramOptions::Action::Version)
        std::printf("serialtest %s\n", versionText().c_str());
    else if (options.action == ProgramOptions::Action::List)
        status = listPorts(options);
    else
        return -1;
    // An answer that did not reach standard output (a full disk, a closed pipe) is no success; a port list
    // that failed has said so already.
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0)
    {
        std::fprintf(stderr, "serialtest: cannot write standard output: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    ensureStandardStreams();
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
        const int status = answerWithoutRun(argc, argv, options);
        if (status >= 0)
            return status;
    }
    DirHelper::init(applicationDirectory(argc > 0 ? argv[0] : nullptr));
    const wxString logFile = createLogFile(DirHelper::getDir(DIR_APP, true));
    if (scripted && !outputsSpareTheLog(options, logFile))
        return 2;
    Logger::initLog(logFile);

    const int status = scripted ? runWithOptions(options, logFile) : runTestSequence(stdin, stdout);
    if (!scripted && status == 0)
    {
        Logger::log(wxT("Test finished! Press ENTER to exit!"));
        std::fgetc(stdin);
    }
    Logger::closeLog();
    return status;
}
