#pragma once

#include <wx/string.h>

// Creates the run's log file in dir (which ends with the separator), named as DirHelper's unique file
// names are ("serialtest.txt" with the date and time), and only where no file of that name exists yet:
// runs started in the same second from the same folder each get a file of their own. Gives its path.
// When no file can be created there, gives the name that was tried, so that the log's own start-up
// reports it.
wxString createLogFile(const wxString& dir);

// The run's log file, made where it belongs (the folders end with the separator or are empty):
// - chosenDir when given (--log-dir), made as needed, and nowhere else;
// - otherwise programDir, unless it is a system folder (an installed program's) or takes no file there;
// - then the user's log folder (platform/UserFolders.h), made as needed.
// Gives the path of the file made or, when none could be made, the last name tried (see createLogFile);
// problem says why a folder could not be made, for the log once it runs.
wxString createRunLogFile(const wxString& programDir, const wxString& chosenDir, wxString& problem,
                          const wxString& namePart = wxString());
