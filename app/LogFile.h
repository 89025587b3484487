#pragma once

#include <wx/string.h>

// Creates the run's log file in dir (which ends with the separator), named as DirHelper's unique file
// names are ("serialtest.txt" with the date and time), and only where no file of that name exists yet:
// runs started in the same second from the same folder each get a file of their own. Gives its path.
// When no file can be created there, gives the name that was tried, so that the log's own start-up
// reports it.
wxString createLogFile(const wxString& dir);
