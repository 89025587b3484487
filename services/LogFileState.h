#pragma once

// Whether the log file that Logger::initLog made has taken every message since: 0 while it has; the
// system's error (errno) of the first message it did not take (a full disk). From that message on the
// file takes none, so it ends at its last whole message, and the console's copy is the complete one.
// 0 also where no file could be made (initLog's warning says so).
int logFileFailure();

// Whether Logger::initLog's start-up line (which names the file) goes to the console as well as to the
// file: by default it does; a quiet run that names its log elsewhere (its result lines) keeps it to the
// file. Set before initLog.
void showLogStartOnConsole(bool show);
