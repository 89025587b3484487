#pragma once

#include <string>

// The name of the temporary file that writeFileAtomically writes first: beside the target, so that the
// final replacement stays within one file system, as "DIR/.NAME.tmp-PROCESS-ATTEMPT". separators are
// the characters that end a folder's name. Empty when path names no file (it ends in a separator). Never
// longer than 255 bytes: the part of NAME that would not fit is left out.
std::string temporaryNameBeside(const std::string& path, const char* separators, unsigned long process,
                                int attempt);
