#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One serialtest run as the stall chart shows it: what names it in the legend, and its empty-read
// table (how many empty reads the run counted while it waited for each byte position of the answers).
struct RunSeries
{
    // The port as the run named it: the operator's bytes, not necessarily UTF-8.
    std::string port;
    // When the run started: "2026-12-15 10:38:16", or only "10:38:16" when the date is not known.
    std::string startTime;
    // The run's packetPerSec (received answers per second).
    double answersPerSecond = 0.0;
    uint32_t received = 0;
    uint32_t dropped = 0;
    // One count per byte position, from position 0.
    std::vector<uint32_t> emptyReads;

    // A timed run (a scripted one, whose log lists every answer's time): each received answer's request
    // (from 0) and time in microseconds, in request order; the median and the 99th percentile of those
    // times as its answer-time report gives them; and what one answer's wire time follows from: request
    // and answer bytes, and the line rate.
    bool timed = false;
    std::vector<uint32_t> answerRequests;
    std::vector<uint64_t> answerUs;
    double medianMs = 0.0;
    double p99Ms = 0.0;
    uint32_t requestBytes = 0;
    uint32_t answerBytes = 0;
    uint32_t baudRate = 19200;
};
