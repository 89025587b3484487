#include "app/AppDirectory.h"
#include "app/Console.h"
#include "app/LogFile.h"
#include "app/TestSequence.h"
#include "services/DirHelper.h"
#include "services/Logger.h"
#include "services/TextCodec.h"

#include <wx/init.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ensureStandardStreams();
    wxInitializer initializer;
    if (!initializer.IsOk())
    {
        std::fputs("serialtest: cannot initialise wxWidgets\n", stderr);
        return 1;
    }
    TextCodec::install();
    DirHelper::init(applicationDirectory(argc > 0 ? argv[0] : nullptr));
    Logger::initLog(createLogFile(DirHelper::getDir(DIR_APP, true)));

    runTestSequence(stdin, stdout);

    Logger::log(wxT("Test finished! Press ENTER to exit!"));
    std::fgetc(stdin);
    Logger::closeLog();
    return 0;
}
