#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Log text read back for checks. The stream target writes one line per message with a "hh:mm:ss: "
// stamp in front; a message of several lines (the empty-read table) has the stamp on its first line only.

// The log's start-up line begins with this, followed by the log file's path.
extern const std::string logStartPrefix;

// True when text[from, from + count) holds decimal digits only.
bool digitsAt(const std::string& text, std::size_t from, std::size_t count);

// True when the line begins with the stream target's "hh:mm:ss: " stamp.
bool hasLogStamp(const std::string& line);

// The parts of text between separators; a separator at the very end starts no further, empty part.
std::vector<std::string> splitOn(const std::string& text, char separator);
// The lines of text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// Log text split into messages, each without its stamp: a stamped line starts a message, and a line
// without a stamp continues the one before.
std::vector<std::string> logMessages(const std::string& text);

// Each stamped line's message on its own, without its stamp; lines without a stamp go whole to unstamped.
std::vector<std::string> stampedMessages(const std::string& text, std::vector<std::string>& unstamped);
