#pragma once

#include "util/Math.h"

// Not part of Math's interface: lets the benchmark and the tests drive each way of locating new points
// on the old axes, which must give identical results.
namespace MathInternal
{
enum class AxisSearch
{
    Automatic,  // binary search on strictly ascending axes, the linear scan otherwise
    LinearScan, // the linear scan on every axis
};

bool resample2D(const ArrayOfDoubles& oldX, const ArrayOfDoubles& oldY, const ArrayOfDoubles& newX,
                const ArrayOfDoubles& newY, double* table, AxisSearch search);
} // namespace MathInternal
