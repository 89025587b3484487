#pragma once

#include <string>

// Where a user's own files of this program go when the program's folder does not take them.

// The folder for this user's run logs, as 8-bit text (UTF-8 on Windows), not necessarily made yet.
// POSIX: $XDG_STATE_HOME/serialtest when that is an absolute path, else ~/.local/state/serialtest (the
// home from $HOME, or from the user database when $HOME is not set). Windows:
// %LOCALAPPDATA%\serialtest\logs. Empty when the system names no such folder.
std::string userLogFolder();

// True for a folder that is the system's and never takes a log, even where it could be written (as
// root): on POSIX /usr and everything under it (an installed program), after following links; on Windows
// none (a folder that refuses the file is found by trying).
bool isSystemProgramFolder(const std::string& folder);

// Makes the folder and the parents it lacks (POSIX: mode 0700, private to the user, as a state folder
// is). True when it exists afterwards; otherwise false with the system's reason.
bool makeFolders(const std::string& folder, std::string& reason);
