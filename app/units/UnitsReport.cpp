/*
 * Turns the outcomes of the units' runs into the whole run's exit status, console table and JSON,
 * and tags single stream lines. The functions that need a unit's result parse its text afresh, and
 * lookups give null for what is absent, so incomplete results still yield a row or an entry. The
 * table, its count of passes and the JSON list of failed units share one verdict function and so
 * agree. The exit status is worked out apart from it, from the units' exit statuses and the stop
 * signal alone.
 */
#include "app/units/UnitsReport.h"

#include "app/scripted/JsonResult.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace
{
using json = nlohmann::ordered_json;

// Parsing is told not to throw: empty or broken text gives a discarded value, which is no object
// and so becomes null like any other non-object.
json parsed(const std::string& text)
{
    json doc = json::parse(text, nullptr, false);
    return doc.is_object() ? doc : json();
}

// Follows the keys one level at a time and stops at a shared null when a level is no object or
// lacks the key. The reference points into doc, so doc must outlive it. The contains test has to
// come first, as indexing a const object with an absent key is undefined.
const json& at(const json& doc, std::initializer_list<const char*> path)
{
    static const json none;
    const json* here = &doc;
    for (const char* key : path)
    {
        if (!here->is_object() || !here->contains(key))
            return none;
        here = &(*here)[key];
    }
    return *here;
}

double number(const json& value)
{
    return value.is_number() ? value.get<double>() : 0.0;
}

std::string text(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string format(const char* pattern, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// The adapter as the table shows it: its driver and USB ids, "-" where none is known (a pseudo-terminal).
std::string adapterText(const json& result)
{
    const json& adapter = at(result, {"adapter"});
    std::string shown = text(at(adapter, {"driver"}));
    const std::string vendor = text(at(adapter, {"vendorId"}));
    // The product id is shown only beside a vendor id: driver "ftdi_sio" with "0403" and "6001"
    // gives "ftdi_sio 0403:6001".
    if (!vendor.empty())
        shown += (shown.empty() ? "" : " ") + vendor + ":" + text(at(adapter, {"productId"}));
    return shown.empty() ? "-" : shown;
}

std::vector<std::string> rowOf(const UnitOutcome& outcome)
{
    const json result = parsed(outcome.result);
    std::vector<std::string> row = {unitName(outcome.unit)};
    // A port that did not open can still leave a result object, but its figures would read as
    // zeros. Name, seven dashes and verdict make the nine cells of a full row.
    if (result.is_null() || text(at(result, {"end"})) == "portNotOpened")
    {
        for (int i = 0; i < 7; ++i)
            row.emplace_back("-");
        row.push_back(unitVerdict(outcome));
        return row;
    }
    const json& r = at(result, {"result"});
    const double received = number(at(r, {"receivedPacketCount"}));
    const double dropped = number(at(r, {"droppedPacketCount"}));
    const json& p99 = at(result, {"answerTime", "p99Ms"});
    row.push_back(adapterText(result));
    row.push_back(format("%.0f", received));
    // The share is of all answers expected: 990 received and 10 dropped give 1.00 %. With neither
    // there is nothing to divide by, hence the dash.
    row.push_back(received + dropped > 0 ? format("%.2f %%", 100.0 * dropped / (received + dropped)) : "-");
    row.push_back(format("%.1f", number(at(r, {"packetPerSec"}))));
    // An absent flag is null, which does not equal true, so it shows a dash as well.
    row.push_back(at(r, {"wireLimitApplies"}) == true ? format("%.3f", number(at(r, {"ofWireLimit"}))) : "-");
    row.push_back(p99.is_number() ? format("%.1f ms", p99.get<double>()) : "-");
    const json& outages = at(result, {"outages"});
    row.push_back(std::to_string(outages.is_array() ? outages.size() : 0));
    row.push_back(unitVerdict(outcome));
    return row;
}

// Columns padded to their widest cell; text to the left, figures to the right.
std::string tableText(const std::vector<std::vector<std::string>>& rows)
{
    // One flag per column, in the order of the header row in unitsTable. The widths are sized from
    // this list, so a new column needs a flag here too, or the loops index past the end.
    const std::vector<bool> right = {false, false, true, true, true, true, true, true, false};
    std::vector<std::size_t> width(right.size(), 0);
    for (const std::vector<std::string>& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    std::string out;
    for (const std::vector<std::string>& row : rows)
    {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c)
        {
            const std::string pad(width[c] - row[c].size(), ' ');
            // The last cell gets no padding on its right, so lines do not end in blanks.
            line +=
                (c == 0 ? "" : "  ") + (right[c] ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : ""));
        }
        out += line + "\n";
    }
    return out;
}
} // namespace

int unitsExitStatus(const std::vector<UnitOutcome>& outcomes, int stopSignal)
{
    if (stopSignal != 0)
        return 128 + stopSignal;
    int status = 0;
    for (const UnitOutcome& outcome : outcomes)
    {
        // A 3 is taken only while the status is still 0, whereas any other failure overwrites it:
        // 3, 1, 3 gives 1 in whatever order. The initial -1 of an outcome counts as a failure too.
        if (outcome.exitStatus == 3 && status == 0)
            status = 3;
        else if (outcome.exitStatus != 0 && outcome.exitStatus != 3)
            status = 1;
    }
    return status;
}

std::string unitVerdict(const UnitOutcome& outcome)
{
    const json result = parsed(outcome.result);
    if (result.is_null())
        return "no result";
    if (text(at(result, {"end"})) == "portNotOpened")
        return "no port";
    // A verdict in the result goes before the exit status, so a unit ended by a signal that still
    // judged itself shows "pass" or "FAIL", not "stopped".
    const json& pass = at(result, {"verdict", "pass"});
    if (pass.is_boolean())
        return pass == true ? "pass" : "FAIL";
    if (outcome.exitStatus >= 128)
        return "stopped";
    return outcome.exitStatus == 0 ? "pass" : outcome.exitStatus == 3 ? "FAIL" : "error";
}

std::string unitsTable(const std::vector<UnitOutcome>& outcomes, double seconds)
{
    std::size_t passed = 0;
    for (const UnitOutcome& outcome : outcomes)
        passed += unitVerdict(outcome) == "pass" ? 1 : 0;
    std::string out = "serialtest: " + std::to_string(outcomes.size()) + " units in " +
                      format("%.1f", seconds) + " s, " + std::to_string(passed) + " passed\n";
    std::vector<std::vector<std::string>> rows = {
        {"unit", "adapter", "received", "dropped", "answers/s", "share", "p99", "outages", "verdict"}};
    for (const UnitOutcome& outcome : outcomes)
        rows.push_back(rowOf(outcome));
    out += tableText(rows);
    for (const UnitOutcome& outcome : outcomes)
    {
        // The parsed temporary lasts to the end of this statement, and text() copies the string
        // out before then.
        const std::string log = text(at(parsed(outcome.result), {"logFile"}));
        const std::string why = !outcome.problem.empty() ? outcome.problem : "no log file";
        out += "log of " + unitName(outcome.unit) + ": " + (log.empty() ? why : log) + "\n";
    }
    return out;
}

std::string unitsJson(const std::vector<UnitOutcome>& outcomes, const std::string& version,
                      const std::string& start, int exitStatus, bool pretty)
{
    json doc = json::object();
    // The ordered JSON type keeps keys as they were inserted, so this must stay the first one set.
    if (!pretty)
        doc["type"] = "units";
    doc["schemaVersion"] = jsonSchemaVersion;
    doc["tool"] = "serialtest";
    doc["version"] = version;
    doc["start"] = start;
    json units = json::array();
    json failed = json::array();
    for (const UnitOutcome& outcome : outcomes)
    {
        json unit = parsed(outcome.result);
        // A unit without a result still gets an entry, with its port, a null end and the problem,
        // so "units" has one element per outcome.
        if (unit.is_null())
            unit = {{"parameters", {{"port", outcome.unit.port}}},
                    {"end", nullptr},
                    {"problem", outcome.problem}};
        // The result was kept as the stream line it came in, type included; erasing an absent key
        // does nothing.
        unit.erase("type");
        unit["label"] = outcome.unit.label.empty() ? json(nullptr) : json(outcome.unit.label);
        unit["exitStatus"] = outcome.exitStatus;
        units.push_back(unit);
        // Whatever is not "pass" counts as failed, "stopped" and "no result" included, so the run
        // passes only when this list stays empty.
        if (unitVerdict(outcome) != "pass")
            failed.push_back(unitName(outcome.unit));
    }
    doc["units"] = units;
    doc["verdict"] = {{"pass", failed.empty()}, {"failed", failed}};
    doc["exitStatus"] = exitStatus;
    // Bytes that are not valid UTF-8, as a port name may hold, are replaced; by default dump would
    // throw on them. An indent of -1 keeps the object on one line.
    return (pretty ? doc.dump(2, ' ', false, json::error_handler_t::replace)
                   : doc.dump(-1, ' ', false, json::error_handler_t::replace)) +
           "\n";
}

std::string taggedStreamLine(const std::string& line, const UnitsCommand::Unit& unit)
{
    // The line comes without its line feed, so both ways out add one. An object is written anew
    // from its parsed form, and a "port" or "label" it already has is overwritten.
    json doc = parsed(line);
    if (doc.is_null())
        return line + "\n";
    doc["port"] = unit.port;
    doc["label"] = unit.label.empty() ? json(nullptr) : json(unit.label);
    return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
