#pragma once

// The link benchmark's parts: the runs (LinkBench.cpp: the simulator, the reference client, serialtest),
// the report (LinkReport.cpp: the tables) and LinkMain.cpp (options, the table's rows in order).
#include "bench/BenchSupport.h"

#include <string>
#include <vector>

// 8N1: ten bits on the wire per byte.
const double kBytesPerSecond = 19200.0 / 10.0;

struct Options
{
    unsigned requests = 300;
    // 0: 64, or the answer length when that is larger. The budget counts the empty reads of a whole
    // answer, and at 19200 baud the polling loop makes about one per two bytes while an answer flows in,
    // so a 255-byte answer would use up 64 long before its last byte arrived.
    unsigned budget = 0;
    std::string command = "D";
    std::vector<unsigned> lengths{8, 64, 255};
    std::vector<unsigned> delays{0, 5};
    std::string ecusim;
    std::string serialtest;
    bool reference = true;
    // serialtest also driven by options (every answer timed), beside the dialogue's run (none timed): this
    // many pairs of runs, the two kinds taking turns, so that a change of the machine's load falls on both.
    unsigned pairs = 2;
    bool keep = false;
};

// One serialtest run: what its log reports, what its progress lines show, what it cost.
struct SerialtestFigures
{
    double reported = 0.0; // packetPerSec from serialtest's log
    double steady = 0.0;   // from the times of its progress lines
    unsigned received = 0;
    unsigned dropped = 0;
    unsigned emptyReads = 0;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    double medianAnswerMs = 0.0; // from the answer-time report, when the run has one
};

struct Row
{
    unsigned length = 0;
    unsigned delayMs = 0;
    SerialtestFigures dialogue; // the six answers on standard input, as an operator runs it
    // The pairs of runs for the answer-timing table: the dialogue's (the first of them is dialogue) and
    // the same by options, every answer timed.
    std::vector<SerialtestFigures> dialogueRuns;
    std::vector<SerialtestFigures> scriptedRuns;
    double referenceRate = 0.0;
    // Medians over the reference client's answers, in ms: request written until the first answer byte,
    // first until last byte, request written until the last byte.
    double firstByteMs = 0.0;
    double spanMs = 0.0;
    double requestToLastMs = 0.0;
    double simulatorCpuShare = 0.0;
};

// What the whole table concludes: serialtest's worst share of a core, and its ratio for 64-byte answers
// with no turnaround (negative when that row was not run).
// What the whole table concludes: serialtest's worst share of a core, and its ratio for 64-byte answers
// with no turnaround (negative when that row was not run).
struct Verdicts
{
    double worstCpuShare = 0.0;
    double ratio64 = -1.0;
};

unsigned budgetFor(const Options& options, unsigned length);

// One row: the simulator for this length and turnaround, the reference client, then serialtest.
bool measureRow(const Options& options, const std::string& dir, Row& row, std::string& error);
// serialtest with 0 requests against a fresh simulator in dir: what a run costs before and after its
// requests.
bool measureStartup(const Options& options, const std::string& dir, SerialtestFigures& row,
                    std::string& error);

void printFidelityHeader(const Options& options);
void printFailedRow(const Row& row, const std::string& dir, const std::string& error);
void printRow(const Options& options, const Row& full, Verdicts& verdicts);
void printReferenceTable(const Options& options, const std::vector<Row>& rows);
void printScriptedTable(const Options& options, const std::vector<Row>& rows);
void printStartupCost(const Options& options, const std::string& scratch);
void printSummary(const Verdicts& verdicts);
