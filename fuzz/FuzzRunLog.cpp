// Fuzzes the reader of serialtest logs with logs of any bytes, and checks what it promises: it always
// returns; a refusal names the file and a line of the input; a log it accepts holds, after the one
// "Empty read result:", exactly the rows "p;count" of the series for p = 0..n-1 in order, and a
// "realtimeLength: n"; a log cut short (one that stops after whole lines) holds the rows it has, and no
// title where it has none. An accepted series is then drawn: the SVG must be UTF-8 without control
// characters. An input that starts with '#' names the log file on its first line (the start time comes from
// the name).
#include "chart/RunLogReader.h"
#include "chart/StallChart.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// The value of a plain decimal (digits only, a "\r" at the end allowed); -1 for anything else or a value
// beyond 64 bits.
long double valueOf(std::string digits)
{
    if (!digits.empty() && digits.back() == '\r')
        digits.pop_back();
    if (digits.empty() || digits.size() > 30)
        return -1;
    long double value = 0;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

void check(bool condition)
{
    if (!condition)
        abort();
}

// Well-formed UTF-8 (no overlong forms, no surrogates) and no control character but the line end.
bool isCleanUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            if (lead < 0x20 && lead != '\n')
                return false;
            ++i;
            continue;
        }
        std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
        if (length == 0 || lead > 0xf4 || i + length > text.size())
            return false;
        uint32_t c = lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3f);
        }
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// "hh:mm:ss: " at the start of the line.
bool isStamp(const std::string& line)
{
    const std::string shape = "dd:dd:dd: ";
    if (line.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? line[i] < '0' || line[i] > '9' : line[i] != shape[i])
            return false;
    return true;
}

std::size_t lineCount(const std::string& text)
{
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines + (text.empty() || text.back() != '\n' ? 1 : 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string name = "run.txt";
    if (!text.empty() && text[0] == '#')
    {
        const std::string::size_type end = text.find('\n');
        name = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        text = end == std::string::npos ? std::string() : text.substr(end + 1);
    }

    RunSeries series;
    std::string error;
    if (!parseRunLog(text, name, series, error))
    {
        const std::string prefix = name + ":";
        check(error.compare(0, prefix.size(), prefix) == 0);
        const std::size_t line = std::strtoul(error.c_str() + prefix.size(), nullptr, 10);
        check(line >= 1 && line <= lineCount(text));
        return 0;
    }

    // The title is a message of its own: a line that is a stamp and the title, nothing else.
    std::string::size_type at = std::string::npos;
    std::size_t titles = 0;
    for (std::string::size_type start = 0; start < text.size();)
    {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() == 28 && isStamp(line) && line.compare(10, 18, "Empty read result:") == 0)
        {
            ++titles;
            at = end;
        }
        start = end + 1;
    }
    check(titles == 1 || (series.cutShort && titles == 0 && series.emptyReads.empty()));
    // Numbers may carry leading zeros (the reader takes "08" as 8): compare values, not spellings.
    for (std::size_t p = 0; p < series.emptyReads.size(); ++p)
    {
        bool found = false;
        while (!found && at != std::string::npos && at < text.size())
        {
            const std::string::size_type lineStart = text.find_first_not_of("\r\n", at);
            if (lineStart == std::string::npos)
                break;
            std::string::size_type end = text.find('\n', lineStart);
            if (end == std::string::npos)
                end = text.size();
            // The first row follows the title's time stamp on a line of its own.
            const std::string::size_type blank = text.rfind(' ', end);
            const std::string::size_type start =
                blank != std::string::npos && blank >= lineStart ? blank + 1 : lineStart;
            const std::string::size_type semicolon = text.find(';', start);
            found = semicolon < end && valueOf(text.substr(start, semicolon - start)) == p &&
                    valueOf(text.substr(semicolon + 1, end - semicolon - 1)) == series.emptyReads[p];
            at = end;
        }
        check(found);
    }
    bool lengthFound = false;
    const std::string field = "\trealtimeLength: ";
    for (std::string::size_type f = text.find(field); f != std::string::npos && !lengthFound;
         f = text.find(field, f + 1))
    {
        const std::string::size_type end = text.find_first_of("\r\n", f);
        lengthFound =
            valueOf(text.substr(f + field.size(),
                                end == std::string::npos ? std::string::npos : end - f - field.size())) ==
            series.emptyReads.size();
    }
    check(lengthFound || series.cutShort);

    const std::string svg = renderStallChart({series, series});
    check(svg.size() > 7 && svg.compare(svg.size() - 7, 7, "</svg>\n") == 0);
    check(isCleanUtf8(svg));
    return 0;
}
