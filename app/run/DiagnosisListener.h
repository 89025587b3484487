#pragma once

#include "app/diagnosis/LinkDiagnosis.h"
#include "app/run/RunEvents.h"

#include <string>
#include <vector>

// Why the link was slow, named once the run is over from its own figures (app/diagnosis): the adapter
// the port opened on, the empty-read table, the rate and the answer times. Only where a cause was found,
// the log gets its section after the other sections (chart/DiagnosisSection.h, read back by the chart),
// and the dialogue one line after its result report; a clean link leaves console and log as they were.
// A scripted run's result lines, its JSON and its chart take the causes from here, so it comes after the
// log's other reports and before those outputs in the list.
class DiagnosisListener : public RunListener
{
public:
    enum class Mode
    {
        Scripted, // the section only: the result lines show the causes
        Dialogue, // one line on the console and in the log, then the section in the log file only
    };
    explicit DiagnosisListener(Mode mode) : mode(mode) {}

    void portOpened(const PortOpenedEvent& e) override;
    void runEnded(const RunEndedEvent& e) override;

    // The causes found, the adapter's first; empty before the run's end and for a clean link.
    const std::vector<Diagnosis>& causes() const { return found; }

private:
    Mode mode;
    DiagnosisAdapter adapter;
    std::vector<Diagnosis> found;
};

// A run's figures for the diagnosis, from its record; adapter: the port's as far as known.
DiagnosisInput diagnosisInputOf(const RunEndedEvent& e, const DiagnosisAdapter& adapter);

// The log's section of the causes: its heading, then one "\t" NAME ": " VALUE message per field; none for
// no cause.
std::vector<std::string> diagnosisSectionLines(const std::vector<Diagnosis>& causes);

// The dialogue's one line: "Why the link is slow: TITLE (CAUSE); fix: FIX; expected N answers/s once
// fixed", the causes joined where there are two.
std::string diagnosisDialogueLine(const std::vector<Diagnosis>& causes);
