#pragma once

#include <cstddef>
#include <vector>

// The median of values sorted in ascending order: the middle one, or the mean of the two middle ones
// for an even count; 0 for none.
template <typename T> double medianOfSorted(const std::vector<T>& sorted)
{
    const std::size_t n = sorted.size();
    if (n == 0)
        return 0.0;
    return n % 2 == 1 ? static_cast<double>(sorted[n / 2])
                      : (static_cast<double>(sorted[n / 2 - 1]) + static_cast<double>(sorted[n / 2])) / 2;
}
