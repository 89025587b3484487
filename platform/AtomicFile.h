#pragma once

#include <string>

// Writes content to path whole or not at all: into a new file beside it, which then replaces path
// in one step, so a reader never sees half a file and a failure leaves path as it was. The file gets
// the usual permissions of a new file (0666 less the umask). False with error set ("cannot write
// PATH: reason") when anything fails; the temporary file is removed then.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error);
