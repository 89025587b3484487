#pragma once

// The texts of a serialtest run's log that one part writes and another reads back: written by the run
// (app/run: SerialTestRun, Reports), read by RunLogReader (and through it by the stallchart program and
// the benchmark). String-literal macros, so that a writer's format stays one literal, wide where it is
// joined to one: Logger::log(wxT("") RUN_LOG_OPENED wxT("%s"), port).

// The messages of the port: opened, or not (the system's reason follows on a line of its own).
#define RUN_LOG_OPENED "Open serial port: "
#define RUN_LOG_CANNOT_OPEN "Cannot open serial port: "
// The answer length that cannot be served: the run does not take place.
#define RUN_LOG_LENGTH_TOO_LARGE "RT bytes too large: "
#define RUN_LOG_CANNOT_ALLOCATE "Cannot allocate the buffers"
// The port went away during a run that rides it out (reopen): when (seconds since the start) and why;
// back after how long; or not back, and the run ended.
#define RUN_LOG_PORT_GONE "Serial port gone at "
#define RUN_LOG_PORT_BACK "Serial port back after "
#define RUN_LOG_PORT_NOT_BACK "Serial port not back after "
#define RUN_LOG_OUTAGES_HEADING "PORT OUTAGES"
// A run that a stop signal ended: the requests sent and asked for follow.
#define RUN_LOG_INTERRUPTED "Run interrupted: "

// A port that reported only errors for a whole budget: the run ended there.
#define RUN_LOG_ONLY_ERRORS "Serial port reports only errors"
// The dialogue's last message, after its reports.
#define RUN_LOG_FINISHED "Test finished! Press ENTER to exit!"

// The empty-read table: this title, then one message with a row "position;count" per byte position.
#define RUN_LOG_TABLE_TITLE "Empty read result:"

// The reports: a heading, then one message "\t" name ": " value per field.
#define RUN_LOG_PARAMS_HEADING "TEST PARAMS"
#define RUN_LOG_PORT "port"
#define RUN_LOG_REALTIME_COMMAND "realtimeCommand"
// After the command, in a scripted run whose command holds a byte that does not print (a line end breaks
// the line above): its bytes in hex, two upper-case digits each (lower case in older logs).
#define RUN_LOG_REALTIME_COMMAND_HEX "realtimeCommandHex"
#define RUN_LOG_REALTIME_LENGTH "realtimeLength"
#define RUN_LOG_RESULT_HEADING "TEST RESULT"
#define RUN_LOG_DROPPED "dropped RT packet count"
#define RUN_LOG_RECEIVED "received RT packet count"
#define RUN_LOG_EMPTY_READ_SUM "sum of empty read"
#define RUN_LOG_READ_BYTE_SUM "sum of read bytes"
#define RUN_LOG_PACKET_PER_SEC "packetPerSec"
#define RUN_LOG_RATE_UNIT " Hz"
#define RUN_LOG_ANSWER_TIME_HEADING "ANSWER TIME"
#define RUN_LOG_ANSWER_COUNT "count"
#define RUN_LOG_MEDIAN "median"
#define RUN_LOG_P99 "99th percentile"
// The line errors of a scripted run: the counters of the driver, or why there are none.
#define RUN_LOG_LINE_ERRORS_HEADING "LINE ERRORS"
#define RUN_LOG_NOT_COUNTED "not counted"
#define RUN_LOG_FRAMING "framing"
#define RUN_LOG_OVERRUN "overrun"
#define RUN_LOG_PARITY "parity"
#define RUN_LOG_BREAK "break"
#define RUN_LOG_BUFFER_OVERRUN "buffer overrun"
