#pragma once

#include "chart/RunSeries.h"

#include <cstddef>
#include <string>
#include <vector>

// Reads the log file of a serialtest run back into the series of the stall chart.
//
// The log is a sequence of messages; each starts on a line with a "hh:mm:ss: " stamp, and lines
// without one continue the message before (the rows of the empty-read table). The reader takes:
//   "Empty read result:" and the message after it, one row "position;count" per byte position from 0;
//   "TEST PARAMS" with "\tport: NAME" and "\trealtimeLength: N" (the table must have N rows);
//   "TEST RESULT" with "\tdropped RT packet count: N", "\treceived RT packet count: N" and
//   "\tpacketPerSec: X Hz"; and, when the log has one, the LINK section (chart/LinkSection.h).
// From a timed run's log also (chart/AnswerTimeLog.h): the list of answer times and its rows, the
// "\tmedian: X ms" and "\t99th percentile: X ms" of "ANSWER TIME", and from "TEST PARAMS"
// "\trealtimeCommand: TEXT" (its bytes are the request's).
// Lines may end in "\n" or "\r\n"; counts of the reports written negative by earlier versions (values
// from 2^31 up) read as the unsigned values they stand for. Anything else in the log is passed over. A log
// that lacks one of these, holds a second table, or has a row or number that does not read, is refused with a
// message "FILE:LINE: what is wrong".

// The largest file read: far beyond the log of the longest run (65536 rows take under 1 MB).
const std::size_t maxRunLogBytes = 64u * 1024 * 1024;

// Reads the log from text; fileName names it in messages, and its last component gives the start
// time when it has the form serialtest-YYYY.MM.DD-hh.mm.ss[-k].txt (otherwise the first line's stamp
// does). True with series filled; false with error set and series left as it was.
bool parseRunLog(const std::string& text, const std::string& fileName, RunSeries& series, std::string& error);

// The same from a file; a file that cannot be read, or is larger than maxRunLogBytes, is refused with
// a message that names it.
bool readRunLog(const std::string& path, RunSeries& series, std::string& error);

// "2026-12-15 10:38:16" from a log file name "serialtest-2026.12.15-10.38.16.txt" (a "-k" before
// ".txt" allowed, any directory in front); empty for a name of any other form.
std::string startTimeFromLogName(const std::string& fileName);

// The runs in the order they started: by their start time, and runs of one second by their log's counter,
// the log of that second without one first ("-0", "-1", ... come after it, although they sort before it by
// name); otherwise in the order given.
void orderRunsByStart(std::vector<RunSeries>& runs);
