#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens the file that the UTF-8 path (the program's 8-bit text) names for writing, binary: the file
// gets the same bytes on every system ("\n" line ends, not the Windows C library's "\r\n"). POSIX takes
// the path's bytes as they are; Windows names files in wide text, so a file in a folder of any name is
// found. Null with errno set when it cannot be opened (a path with a null byte never opens).
std::FILE* openFileForWriting(const std::string& path);

// An output written as it goes (one line at a time): as openFileForWriting, except that a path naming one
// of the program's open descriptors (/dev/stdout, /dev/fd/N) is written through that descriptor, so what
// the shell opened it for (appending to a file, a pipe) is kept, and a FIFO that outputCanBeMade opened
// (platform/AtomicFile.h) goes on through the descriptor it keeps.
std::FILE* openStreamForWriting(const std::string& path);

// Whether path names the program's standard output by a name of the system's (/dev/stdout, /dev/fd/1).
bool namesStandardOutput(const std::string& path);

// The file's descriptor, written and cut without the C library's buffer (an output that must never hold
// half a line: WholeLines). A file used so is written only through these.
// Writes all size bytes, retrying an interrupted write; gives how many went, fewer with errno set when
// the system took no more (a full disk, a closed pipe).
std::size_t writeToDescriptor(std::FILE* file, const char* data, std::size_t size);
// Where the descriptor's next write lands: its end when it appends; -1 where it has no position (a pipe,
// a terminal, a device).
long long descriptorEnd(std::FILE* file);
// Cuts a regular file back to size bytes; false, nothing done, where it is none or cannot be cut.
bool cutFileBack(std::FILE* file, long long size);
