#include "app/AppDirectory.h"
#include "app/TestSequence.h"
#include "services/DirHelper.h"
#include "services/Logger.h"

#include <wx/init.h>

#include <cstdio>

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk())
    {
        std::fputs("serialtest: cannot initialise wxWidgets\n", stderr);
        return 1;
    }
    DirHelper::init(applicationDirectory(argc > 0 ? argv[0] : nullptr));
    const wxString logDir = DirHelper::getDir(DIR_APP, true);
    Logger::initLog(DirHelper::makeUniqueFileName(wxT("serialtest.txt"), logDir, true, true));

    runTestSequence(stdin, stdout);

    Logger::log(wxT("Test finished! Press ENTER to exit!"));
    std::fgetc(stdin);
    Logger::closeLog();
    return 0;
}
