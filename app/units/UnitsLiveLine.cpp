/*
 * Keeps one rewritten line of progress on a terminal, timed from the object's construction. Each
 * draw builds the text from the names taken at construction and the figures passed in, which are
 * paired by index, so units must come in the order of command.units. Clear before other text goes
 * to the same terminal; the next draw then puts the line back.
 */
#include "app/units/UnitsLiveLine.h"

#include "platform/Console.h"

namespace
{
// The line stays within a terminal of the usual width, so rewriting it never scrolls.
const std::size_t liveWidth = 79;
} // namespace

UnitsLiveLine::UnitsLiveLine(std::FILE* live, const UnitsCommand& command, uint64_t durationMs)
    : live(live != nullptr && isTerminal(live) ? live : nullptr), durationMs(durationMs)
{
    for (const UnitsCommand::Unit& unit : command.units)
        names.push_back(unit.fileName);
}

std::string UnitsLiveLine::text(const std::vector<std::string>& names, const std::vector<UnitProgress>& units,
                                double seconds, uint64_t durationMs, std::size_t width)
{
    char head[64];
    if (durationMs != 0)
        std::snprintf(head, sizeof head, "%.0f/%.0f s", seconds, static_cast<double>(durationMs) / 1000.0);
    else
        std::snprintf(head, sizeof head, "%.0f s", seconds);
    std::string line = head;
    for (std::size_t i = 0; i < units.size() && i < names.size(); ++i)
    {
        const UnitProgress& u = units[i];
        line += "  " + names[i] + " " + std::to_string(u.received) + "/" + std::to_string(u.dropped) +
                (u.ended  ? " end"
                 : u.gone ? " gone"
                          : "");
    }
    // The dots count towards width: at 79, 76 characters are kept.
    if (line.size() > width)
        line = line.substr(0, width - 3) + "...";
    return line;
}

void UnitsLiveLine::draw(const std::vector<UnitProgress>& units)
{
    const auto now = std::chrono::steady_clock::now();
    // The first drawing, and one after clear(), does not wait for the 250 ms.
    if (live == nullptr || (drawn && now - last < std::chrono::milliseconds(250)))
        return;
    last = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    // The erase after the text removes what a longer previous line left.
    std::fprintf(live, "\r%s\x1b[K", text(names, units, seconds, durationMs, liveWidth).c_str());
    std::fflush(live);
    drawn = true;
}

void UnitsLiveLine::clear()
{
    if (live == nullptr || !drawn)
        return;
    std::fputs("\r\x1b[K", live);
    std::fflush(live);
    drawn = false;
}
