#include "chart/ReportReader.h"
#include "chart/AnswerTimeLog.h"
#include "chart/DiagnosisSection.h"
#include "chart/LinkSection.h"
#include "chart/RunLogText.h"
#include "chart/VerdictSection.h"

#include <charconv>
#include <cmath>
#include <tuple>
#include <utility>

namespace runlog
{

// A report's heading, or a field of the report in progress.
bool ReportReader::read(const LogMessage& message)
{
    const std::string& head = message.lines[0];
    if (head == RUN_LOG_PARAMS_HEADING)
    {
        report = Report::params;
        got.paramsLine = message.line;
    }
    else if (head == RUN_LOG_RESULT_HEADING)
    {
        report = Report::result;
        got.resultLine = message.line;
    }
    else if (head == linkSection::title)
        report = Report::link;
    else if (head == RUN_LOG_ANSWER_TIME_HEADING)
        report = Report::answers;
    else if (head == verdictSection::title)
        report = Report::verdict;
    else if (head == diagnosisSection::title)
        report = Report::diagnosis;
    else if (head.empty() || head[0] != '\t')
        report = Report::other;
    else if (report == Report::answers)
        return readAnswerSummary(message);
    else if (report == Report::params)
        return readParam(message);
    else if (report == Report::result)
        return readResult(message);
    else if (report == Report::link)
        return readLink(message);
    else if (report == Report::verdict)
        return readVerdict(message);
    else if (report == Report::diagnosis)
        return readDiagnosis(message);
    return true;
}

bool ReportReader::readNumber(const LogMessage& message, const std::string& name,
                              std::optional<uint32_t>& into)
{
    const std::optional<std::string> text = fieldOf(message, name);
    if (!text)
        return true;
    uint32_t value = 0;
    // Logs from before the reports were written unsigned show values from 2^31 up as negative
    // numbers ("%d" of the same 32 bits): they stand for that unsigned value.
    uint32_t magnitude = 0;
    if (text->size() > 1 && (*text)[0] == '-' && parseCount(text->substr(1), magnitude) &&
        magnitude <= 0x80000000u && magnitude != 0)
        value = static_cast<uint32_t>(0x100000000ull - magnitude);
    else if (!parseCount(*text, value))
        return log.fail(message.line, "\"" + name + "\" is not a count of 32 bits: " + quoted(*text));
    into = value;
    return true;
}

bool ReportReader::readParam(const LogMessage& message)
{
    if (const std::optional<std::string> port = fieldOf(message, RUN_LOG_PORT))
    {
        series.port = *port;
        got.port = true;
    }
    if (const std::optional<std::string> command = fieldOf(message, RUN_LOG_REALTIME_COMMAND))
        series.requestBytes = static_cast<uint32_t>(command->size());
    // The command's bytes in hex, where the line above could not show them all (a line end).
    if (const std::optional<std::string> hex = fieldOf(message, RUN_LOG_REALTIME_COMMAND_HEX))
    {
        if (hex->empty() || hex->size() % 2 != 0 ||
            hex->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return log.fail(message.line,
                            "\"" RUN_LOG_REALTIME_COMMAND_HEX "\" is not bytes in hex: " + quoted(*hex));
        series.requestBytes = static_cast<uint32_t>(hex->size() / 2);
    }
    std::optional<uint32_t> baud;
    if (!readNumber(message, baudRateField, baud))
        return false;
    if (baud && *baud == 0)
        return log.fail(message.line, "\"" + std::string(baudRateField) + "\" is not a line rate: 0");
    if (baud)
        series.baudRate = static_cast<int>(*baud);
    std::optional<uint32_t> length;
    if (!readNumber(message, RUN_LOG_REALTIME_LENGTH, length))
        return false;
    if (length)
        series.answerBytes = *length;
    got.length = got.length || length.has_value();
    return true;
}

// The median and the 99th percentile of the answer-time report ("%.3f ms").
bool ReportReader::readAnswerSummary(const LogMessage& message)
{
    std::optional<uint32_t> count;
    if (!readNumber(message, RUN_LOG_ANSWER_COUNT, count))
        return false;
    if (count)
        series.answerCount = *count;
    for (const auto& [name, into] : {std::pair<const char*, double*>{RUN_LOG_MEDIAN, &series.medianMs},
                                     std::pair<const char*, double*>{RUN_LOG_P99, &series.p99Ms}})
    {
        const std::optional<std::string> text = fieldOf(message, name);
        if (!text)
            continue;
        std::optional<double> value;
        if (!readFixedIn(*text, " ms", value))
            return log.fail(message.line,
                            "\"" + std::string(name) + "\" is not a time in ms: " + quoted(*text));
        *into = *value;
    }
    return true;
}

bool ReportReader::readResult(const LogMessage& message)
{
    for (const auto& [name, into, given] :
         {std::tuple<const char*, uint32_t*, bool*>{RUN_LOG_DROPPED, &series.dropped, &got.dropped},
          {RUN_LOG_RECEIVED, &series.received, &got.received}})
    {
        std::optional<uint32_t> count;
        if (!readNumber(message, name, count))
            return false;
        if (count)
            *into = *count;
        *given = *given || count.has_value();
    }
    const std::optional<std::string> text = fieldOf(message, RUN_LOG_PACKET_PER_SEC);
    // "%.1f Hz": a rate that is not a finite number of answers per second (inf, nan, negative) is none a
    // run writes.
    std::optional<double> rate;
    if (text && !readFixedIn(*text, RUN_LOG_RATE_UNIT, rate))
        return log.fail(message.line, "\"" RUN_LOG_PACKET_PER_SEC "\" is not a rate in Hz: " + quoted(*text));
    if (rate)
        series.answersPerSecond = *rate;
    got.rate = got.rate || rate.has_value();
    return true;
}

// The LINK section (chart/LinkSection.h), which only scripted runs write: each field is optional.
bool ReportReader::readLink(const LogMessage& message)
{
    if (const std::optional<std::string> reader = fieldOf(message, linkSection::reader))
        series.reader = *reader;
    std::optional<uint32_t> baud;
    if (!readNumber(message, linkSection::baudRate, baud) || !readStep(message))
        return false;
    // The section's rate is the one the run had (it comes after the parameter report's).
    if (baud)
        series.baudRate = static_cast<int>(*baud);
    const std::optional<std::string> text = fieldOf(message, linkSection::ofWireLimit);
    if (!text)
        return true;
    std::optional<double> value;
    if (!readFixed(*text, value))
        return log.fail(message.line,
                        std::string("\"") + linkSection::ofWireLimit + "\" is not a share: " + quoted(*text));
    series.ofWireLimit = *value;
    return true;
}

// The LINK section's counts of keeping in step (each optional, as the section's other fields).
bool ReportReader::readStep(const LogMessage& message)
{
    if (const std::optional<std::string> resync = fieldOf(message, linkSection::resync))
    {
        if (*resync != linkSection::resyncOn && *resync != linkSection::resyncOff)
            return log.fail(message.line, std::string("\"") + linkSection::resync + "\" is neither " +
                                              linkSection::resyncOn + " nor " + linkSection::resyncOff +
                                              ": " + quoted(*resync));
        series.stepCounted = true;
        series.resync = *resync == linkSection::resyncOn;
    }
    std::optional<uint32_t> count;
    for (const auto& [name, into] :
         {std::pair<const char*, uint32_t*>{linkSection::outOfStep, &series.outOfStep},
          {linkSection::discardedBytes, &series.discardedBytes},
          {linkSection::lateAnswers, &series.lateAnswers}})
    {
        count.reset();
        if (!readNumber(message, name, count))
            return false;
        if (count)
            *into = *count;
    }
    if (const std::optional<std::string> text = fieldOf(message, linkSection::longestLateMs))
    {
        std::optional<double> ms;
        if (!readFixed(*text, ms))
            return log.fail(message.line, std::string("\"") + linkSection::longestLateMs +
                                              "\" is not a time in ms: " + quoted(*text));
        series.longestLateMs = *ms;
    }
    return true;
}

// The VERDICT section: "\tNAME: FIGURE, held" or ", broken" per limit, then "\tverdict: pass" or "FAIL";
// the run counts as judged once its verdict is read. Fields of other forms are passed over.
bool ReportReader::readVerdict(const LogMessage& message)
{
    if (const std::optional<std::string> verdict = fieldOf(message, verdictSection::verdict))
    {
        if (*verdict != verdictSection::pass && *verdict != verdictSection::fail)
            return log.fail(message.line, std::string("\"") + verdictSection::verdict + "\" is neither " +
                                              verdictSection::pass + " nor " + verdictSection::fail + ": " +
                                              quoted(*verdict));
        series.judged = true;
        series.pass = *verdict == verdictSection::pass;
        return true;
    }
    const std::string& line = message.lines[0];
    const std::string::size_type colon = line.find(": ");
    const std::string::size_type comma = line.rfind(", ");
    if (message.lines.size() != 1 || colon == std::string::npos || comma == std::string::npos ||
        comma < colon)
        return true;
    const std::string name = line.substr(1, colon - 1);
    const std::string figure = line.substr(colon + 2, comma - colon - 2);
    const std::string outcome = line.substr(comma + 2);
    if (outcome != verdictSection::held && outcome != verdictSection::broken)
        return true;
    ++series.limitsJudged;
    // The rule that a run with no answer fails is named by its figure alone, as the verdict line says it.
    if (outcome == verdictSection::broken)
        series.brokenLimits.push_back(name == verdictSection::noAnswer ? figure : name + " " + figure);
    return true;
}

// The causes of a slow link: a cause starts at its name; the chart takes its period and positions, the
// other fields are for people.
bool ReportReader::readDiagnosis(const LogMessage& message)
{
    if (const std::optional<std::string> cause = fieldOf(message, diagnosisSection::cause))
    {
        series.causes.push_back(RunSeries::Cause{*cause, 0.0, 0.0, {}});
        return true;
    }
    if (series.causes.empty())
        return true;
    RunSeries::Cause& last = series.causes.back();
    for (const auto& [name, into] : {std::pair<const char*, double*>{diagnosisSection::periodBytes, &last.periodBytes},
                                     {diagnosisSection::periodMs, &last.periodMs}})
        if (const std::optional<std::string> text = fieldOf(message, name))
        {
            std::optional<double> value;
            if (!readFixed(*text, value))
                return log.fail(message.line, std::string("\"") + name + "\" is not a number: " + quoted(*text));
            *into = *value;
        }
    const std::optional<std::string> text = fieldOf(message, diagnosisSection::positions);
    if (!text)
        return true;
    last.positions.clear();
    for (std::size_t start = 0; start < text->size();)
    {
        std::size_t end = text->find(' ', start);
        if (end == std::string::npos)
            end = text->size();
        uint32_t position = 0;
        if (!parseCount(text->substr(start, end - start), position))
            return log.fail(message.line, std::string("\"") + diagnosisSection::positions +
                                              "\" is not byte positions: " + quoted(*text));
        last.positions.push_back(position);
        start = end + 1;
    }
    return true;
}

} // namespace runlog
