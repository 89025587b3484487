/*
 * Orders device names, decides when a latency warning is due and lays out the port table. The
 * table is built in two passes: every cell is first made printable and stored, then the widest
 * cell of each column sets the padding. Cleaning comes before measuring, so the widths match what
 * is shown.
 */
#include "serial/PortInfo.h"

#include <algorithm>
#include <cstddef>

namespace
{

// The system's texts may hold anything: control characters would move the cursor or end the line.
std::string printable(const std::string& text)
{
    if (text.empty())
        return "-";
    std::string shown = text;
    // Bytes from 0x80 up are kept so that UTF-8 text survives; the cast stops a signed char from
    // making them negative and thus below 0x20.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

// Columns are aligned by characters, not bytes: a UTF-8 character's continuation bytes take no room.
std::size_t displayWidth(const std::string& text)
{
    // Continuation bytes have the form 10xxxxxx, so "é" (C3 A9) counts as 1.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string lastComponent(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool naturalLess(const std::string& a, const std::string& b)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        if (digit(a[i]) && digit(b[j]))
        {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && digit(a[iEnd]))
                ++iEnd;
            while (jEnd < b.size() && digit(b[jEnd]))
                ++jEnd;
            // Leading zeros carry no value, but the last digit stays, so "000" compares as "0".
            while (i + 1 < iEnd && a[i] == '0')
                ++i;
            while (j + 1 < jEnd && b[j] == '0')
                ++j;
            // Without leading zeros the longer run is the larger number: "2" comes before "10".
            // Nothing is converted to an integer, so long runs cannot overflow.
            if (iEnd - i != jEnd - j)
                return iEnd - i < jEnd - j;
            // For runs of equal length, text order is numeric order.
            const int order = a.compare(i, iEnd - i, b, j, jEnd - j);
            if (order != 0)
                return order < 0;
            i = iEnd;
            j = jEnd;
        }
        else
        {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One name is used up and the shorter goes first: "ttyS" before "ttyS1".
    if (i < a.size() || j < b.size())
        return j < b.size();
    // Only names differing in leading zeros, or identical ones, get here. Plain text puts "tty01"
    // before "tty1", so different names never tie.
    return a < b;
}

bool needsLatencyWarning(const PortInfo& port)
{
    // An unknown timer is -1 and gives no warning.
    return port.isUsb() && port.latencyTimerMs > 1;
}

std::string formatPortTable(const std::vector<PortInfo>& ports)
{
    if (ports.empty())
        return "No serial ports found.\n";
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"DEVICE", "BY-ID", "DRIVER", "VID:PID", "MANUFACTURER", "PRODUCT", "SERIAL", "LATENCY"});
    for (const PortInfo& port : ports)
    {
        const std::string ids = port.isUsb() ? port.vendorId + ":" + port.productId : std::string();
        // "?" marks a timer that exists but could not be read; with no timer the cell is empty and
        // printable turns it into "-".
        const std::string latency = port.latencyTimerMs >= 0
                                        ? std::to_string(port.latencyTimerMs) + " ms"
                                        : (port.latencyTimerPath.empty() ? std::string() : std::string("?"));
        rows.push_back({printable(port.device), printable(lastComponent(port.byId)), printable(port.driver),
                        printable(ids), printable(port.manufacturer), printable(port.product),
                        printable(port.serialNumber), printable(latency)});
    }
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    std::string text;
    for (const auto& row : rows)
    {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c)
        {
            line += row[c];
            // The last column gets no padding, so lines have no trailing blanks. The subtraction
            // cannot wrap, as widths holds each column's maximum.
            if (c + 1 < row.size())
                line.append(widths[c] - displayWidth(row[c]) + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}
