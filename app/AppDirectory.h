#pragma once

#include <wx/string.h>

// The directory of the running program, from its first argument (its path as started). When that has
// no directory part (started by a bare name found through PATH) or is missing, the directory of the
// executable itself is taken instead, so the log never lands at the root of the file system. On Windows
// it is always the executable's own directory (its module file name, as wide text).
wxString applicationDirectory(const char* argv0);
