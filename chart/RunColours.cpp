/*
 * Gives a run its colour and fill by its zero-based index, going round the palette by remainder.
 * Where fillOf returns a url, the SVG must also hold the pattern that appendFills writes under the
 * same id.
 */
#include "chart/RunColours.h"

namespace chart
{

const char* const palette[] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7",
                               "#56b4e9", "#d55e00", "#666666", "#8c564b"};
const std::size_t paletteSize = sizeof palette / sizeof palette[0];

std::string colourOf(std::size_t run)
{
    return palette[run % paletteSize];
}

std::string fillOf(std::size_t run)
{
    return run < paletteSize ? std::string(palette[run]) : "url(#run" + std::to_string(run + 1) + "-fill)";
}

void appendFills(std::string& svg, std::size_t runs)
{
    if (runs <= paletteSize)
        return;
    svg += "<defs>\n";
    for (std::size_t r = paletteSize; r < runs; ++r)
    {
        static const int angles[] = {45, 135, 0, 90};
        // The loop starts at paletteSize, so the unsigned subtraction cannot wrap: run 17 gives 17
        // / 8 - 1 = 1, which is 135 degrees over palette[1].
        const int angle = angles[(r / paletteSize - 1) % 4];
        svg += "<pattern id=\"run" + std::to_string(r + 1) +
               "-fill\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(" +
               std::to_string(angle) + ")\"><rect width=\"6\" height=\"6\" fill=\"" +
               palette[r % paletteSize] + "\"/><rect width=\"2\" height=\"6\" fill=\"#ffffff\"/></pattern>\n";
    }
    svg += "</defs>\n";
}

} // namespace chart
