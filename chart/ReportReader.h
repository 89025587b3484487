#pragma once

#include "chart/LogError.h"
#include "chart/LogFields.h"
#include "chart/RunSeries.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace runlog
{

// What the reader checks of the reports before it takes a log: where they are, and whether each field a
// whole log must have was there (the fields themselves go into the series as they are read).
struct ReportFields
{
    std::optional<std::size_t> paramsLine;
    std::optional<std::size_t> resultLine;
    bool port = false;
    bool length = false;
    bool dropped = false;
    bool received = false;
    bool rate = false;
};

// Reads the reports' headings and fields, message by message: "TEST PARAMS", "TEST RESULT", the LINK
// section (chart/LinkSection.h), "ANSWER TIME" and the VERDICT section (chart/VerdictSection.h), each
// field into the series as it is read.
class ReportReader
{
public:
    ReportReader(const LogError& log, RunSeries& series) : log(log), series(series) {}

    // A report's heading, or a field of the report in progress; false with the error set.
    bool read(const LogMessage& message);

    const ReportFields& fields() const { return got; }

private:
    bool readNumber(const LogMessage& message, const std::string& name, std::optional<uint32_t>& into);
    bool readParam(const LogMessage& message);
    bool readAnswerSummary(const LogMessage& message);
    bool readResult(const LogMessage& message);
    bool readLink(const LogMessage& message);
    bool readStep(const LogMessage& message);
    bool readVerdict(const LogMessage& message);
    bool readDiagnosis(const LogMessage& message);

    enum class Report
    {
        other,
        params,
        result,
        link,
        answers,
        verdict,
        diagnosis
    };

    const LogError& log;
    RunSeries& series;
    ReportFields got;
    Report report = Report::other;
};

} // namespace runlog
