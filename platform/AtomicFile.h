#pragma once

#include <functional>
#include <string>

// Writes an output (a chart, a JSON result) to path without destroying what is there:
// - a symbolic link is followed: its target gets the content, the link stays;
// - a path naming one of the program's open descriptors (/dev/stdout, /dev/fd/N) is written through it;
// - a device or a FIFO is written in place (opened without waiting for a reader: a FIFO nobody reads is
//   an error, not a hang);
// - a regular file is replaced whole or not at all: the content goes into a new file beside it, which
//   then replaces it in one step, so a reader never sees half a file and a failure leaves it as it was.
//   The new file keeps the old one's mode, and its owner and group where the system allows. A file with
//   more than one name (hard links) is written in place instead, so that every name keeps it;
// - a new file gets the usual permissions (0666 less the umask).
// No temporary file stays behind: the stop signals wait while one exists.
// False with reason (the system's text) when anything fails.
bool writeOutputFile(const std::string& path, const std::string& content, std::string& reason);

// Content made as it is written, so a large output is never held whole: OutputPieces hands each piece in
// turn to put, and stops with false as soon as put returns false (the write failed).
using OutputPut = std::function<bool(const std::string& piece)>;
using OutputPieces = std::function<bool(const OutputPut& put)>;
// The same as above for content made piece by piece (a file still replaces its target whole or not at
// all); content that stops early (false) leaves the output as it was where it can, with reason EIO.
bool writeOutputFile(const std::string& path, const OutputPieces& content, std::string& reason);

// Whether an output can be made at path, checked before the work that fills it (a long run): a file by
// making its temporary file beside it (removed again at once), and one that is there by opening it for
// writing (Windows: for replacing, which another program that holds it without sharing prevents), a
// device by opening it, a FIFO by opening it without waiting (POSIX: a FIFO that no process reads is
// refused; one that is read is kept open for the output, so its reader does not see it end before it
// begins). False with reason (the system's text) when it cannot. A disk that fills later is not foreseen.
bool outputCanBeMade(const std::string& path, std::string& reason);

// The same, with error set to "cannot write PATH: reason".
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error);
