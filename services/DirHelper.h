#pragma once

#include <wx/hashmap.h>
#include <wx/string.h>

#include <ctime>

// Directory ids of the application; the registry derives every path from the application directory.
enum DirId
{
    DIR_GRAPHICS_CACHE = 0,
    DIR_LOGS = 1,
    DIR_GRAPHICS = 2,
    DIR_CONFIG = 3,
    DIR_ICONS = 4,
    DIR_PROJECTS = 5,
    DIR_APP = 6,
    DIR_WEBCACHE = 7,
    DIR_CONFIGLETS = 8,
    DIR_CONFIGFILTERS = 9,
    DIR_HOTKEYS = 10,
    DIR_DEFAULT_FIRMWARE_CONFIGS = 11
};

WX_DECLARE_HASH_MAP(int, wxString, wxIntegerHash, wxIntegerEqual, DirTable);

// Registry of the application's working directories and builder of time-stamped file names.
// Only computes paths: it neither creates nor tests directories.
class DirHelper
{
public:
    DirHelper() {}
    virtual ~DirHelper() {}

    // Replaces all twelve entries; appDir is used verbatim (no separator added or removed).
    static void init(const wxString& appDir);
    // A copy of the stored path, plus the separator when asked; empty text for an unknown id.
    static wxString getDir(int id, bool withSeparator);
    // dir + the last component of fileName with "-Y.MM.DD" and "-hh.mm.ss" before the extension,
    // and "-0", "-1", ... while such a file exists. dir must end with the separator.
    static wxString makeUniqueFileName(const wxString& fileName, const wxString& dir, bool withTime,
                                       bool withDate);
    // The same with the local time given (a seam for tests).
    static wxString makeUniqueFileName(const wxString& fileName, const wxString& dir, bool withTime,
                                       bool withDate, const struct tm& now);
    static wxString getSeparator();

private:
    static wxString separator;
    static DirTable dirTable;
};
