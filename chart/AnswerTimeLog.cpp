/*
 * Writes the rows of a timed run's log and reads them back one at a time. Both kinds of row are
 * two decimal numbers joined by a semicolon, and the two parsers share one strict number reader,
 * so they accept numbers only in the form std::to_string gives them.
 */
#include "chart/AnswerTimeLog.h"

#include <charconv>

const char* const answerTimesTitle = "Answer time per request (us):";
const char* const baudRateField = "baudRate";
const char* const answerHistogramTitle = "Answer time histogram (us;count):";

std::string answerHistogramRows(const LatencyHistogram& times)
{
    std::string rows;
    for (const LatencyHistogram::Bucket& b : times.buckets())
    {
        rows += std::to_string(b.lowUs);
        rows += ';';
        rows += std::to_string(b.count);
        rows += '\n';
    }
    return rows;
}

std::string answerTimeRows(const std::vector<uint32_t>& requests, const std::vector<uint64_t>& answerUs)
{
    std::string rows;
    const std::size_t count = requests.size() < answerUs.size() ? requests.size() : answerUs.size();
    rows.reserve(count * 14);
    for (std::size_t i = 0; i < count; ++i)
    {
        rows += std::to_string(requests[i]);
        rows += ';';
        rows += std::to_string(answerUs[i]);
        rows += '\n';
    }
    return rows;
}

namespace
{
// Plain decimal digits as written: no sign, no blanks, no leading zero (but "0" itself), within T.
template <typename T> bool parseWritten(const std::string& text, T& value)
{
    // Testing the first character turns away signs and blanks, and "07" fails where "0" passes.
    if (text.empty() || (text.size() > 1 && text[0] == '0') || text[0] < '0' || text[0] > '9')
        return false;
    const char* last = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), last, value, 10);
    // Both tests are needed: an overflow sets ec, while "12x" reads as 12 but stops short of last.
    return r.ec == std::errc() && r.ptr == last;
}
} // namespace

bool parseAnswerTimeRow(const std::string& row, uint32_t& request, uint64_t& answerUs)
{
    const std::string::size_type semicolon = row.find(';');
    // The row must come without its line feed, and the outputs count only on true: "5;x" returns
    // false with request already 5.
    return semicolon != std::string::npos && parseWritten(row.substr(0, semicolon), request) &&
           parseWritten(row.substr(semicolon + 1), answerUs);
}

bool parseAnswerHistogramRow(const std::string& row, uint64_t& us, uint64_t& count)
{
    const std::string::size_type semicolon = row.find(';');
    return semicolon != std::string::npos && parseWritten(row.substr(0, semicolon), us) &&
           parseWritten(row.substr(semicolon + 1), count) && count != 0;
}
