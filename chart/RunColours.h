#pragma once

#include <cstddef>
#include <string>

// How each run of a chart looks: colour-blind-safe colours that stay apart on white, and past them the
// same colours in stripes of a direction of their own per round, so that no two runs look alike.
namespace chart
{

extern const char* const palette[];
extern const std::size_t paletteSize;

// The run's colour (plain, for lines and marks).
std::string colourOf(std::size_t run);

// A run's fill: the palette's colour; past the palette, the stripes defined once per run by appendFills.
std::string fillOf(std::size_t run);

// The stripes' patterns, where there are more runs than colours.
void appendFills(std::string& svg, std::size_t runs);

} // namespace chart
