#include "services/DirHelper.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>

wxString DirHelper::separator = wxString(wxFileName::GetPathSeparators(wxPATH_NATIVE)[0]);
// Capacity hint of 100 so the twelve entries never make the table grow.
DirTable DirHelper::dirTable(100);

void DirHelper::init(const wxString& appDir)
{
    const wxString& s = separator;
    dirTable.clear();
    dirTable[DIR_GRAPHICS_CACHE] = appDir + s + wxT("graphics") + s + wxT("cache");
    dirTable[DIR_LOGS] = appDir + s + wxT("logs");
    dirTable[DIR_GRAPHICS] = appDir + s + wxT("graphics");
    dirTable[DIR_CONFIG] = appDir + s + wxT("config");
    dirTable[DIR_ICONS] = appDir + s + wxT("graphics") + s + wxT("icons");
    dirTable[DIR_PROJECTS] = appDir + s + wxT("zorxprojects");
    dirTable[DIR_APP] = appDir;
    dirTable[DIR_WEBCACHE] = appDir + s + wxT("webcache");
    dirTable[DIR_CONFIGLETS] = appDir + s + wxT("configlets");
    dirTable[DIR_CONFIGFILTERS] = appDir + s + wxT("configfilters");
    dirTable[DIR_HOTKEYS] = appDir + s + wxT("config") + s + wxT("hotkeys");
    dirTable[DIR_DEFAULT_FIRMWARE_CONFIGS] = appDir + s + wxT("defaultfirmwareconfigs");
}

wxString DirHelper::getDir(int id, bool withSeparator)
{
    DirTable::const_iterator it = dirTable.find(id);
    if (it == dirTable.end())
        return wxString();
    wxString path = it->second;
    if (withSeparator)
        path += separator;
    return path;
}

wxString DirHelper::makeUniqueFileName(const wxString& fileName, const wxString& dir, bool withTime,
                                       bool withDate)
{
    // One reading of the clock, so date and time always belong together.
    return makeUniqueFileName(fileName, dir, withTime, withDate, *wxDateTime::GetTmNow());
}

namespace
{
// The file system sees a name only up to its first NUL: the existence check and the result must agree
// with it, or a counter placed after the NUL would never find a free name.
wxString asFileSystemSeesIt(const wxString& text)
{
    const size_t nul = text.find(wxT('\0'));
    return nul == wxString::npos ? text : text.substr(0, nul);
}
} // namespace

wxString DirHelper::makeUniqueFileName(const wxString& fileNameIn, const wxString& dirIn, bool withTime,
                                       bool withDate, const struct tm& now)
{
    const wxString fileName = asFileSystemSeesIt(fileNameIn);
    const wxString dir = asFileSystemSeesIt(dirIn);

    wxString datePart;
    if (withDate)
        datePart = wxString::Format(wxT("-%i.%.2i.%.2i"), now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    wxString timePart;
    if (withTime)
        timePart = wxString::Format(wxT("-%.2i.%.2i.%.2i"), now.tm_hour, now.tm_min, now.tm_sec);

    wxString path, name, ext;
    wxFileName::SplitPath(fileName, &path, &name, &ext, wxPATH_NATIVE);

    const wxString base = name + datePart + timePart;
    const wxString extPart = ext.empty() ? wxString() : wxT(".") + ext;
    wxString candidate = base + extPart;
    for (int counter = 0; wxFileExists(dir + candidate); ++counter)
        candidate = base + wxString::Format(wxT("-%i"), counter) + extPart;
    return dir + candidate;
}

wxString DirHelper::getSeparator()
{
    return separator;
}
