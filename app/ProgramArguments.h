#pragma once

#include <string>
#include <vector>

// The program's arguments as 8-bit text by the program's one rule (UTF-8, see TextCodec). On POSIX they
// are main's own bytes. On Windows main gets them in the ANSI code page, which cannot hold every port
// path or file name: they are taken from the wide command line instead.
class ProgramArguments
{
public:
    ProgramArguments(int argc, char** argv);
    int count() const { return static_cast<int>(pointers.size()) - 1; }
    // argv-shaped: count() texts and a null pointer; valid while this object lives.
    char** values() { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};
