#pragma once

#include "app/run/IntervalRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The intervals a run's record keeps: every one while they are few; once there would be more than maxKept,
// neighbours are joined in pairs (counts added, the extremes kept, the median weighted by the answers, as
// the chart thins its points) and each entry from then on stands for twice as many. So the record, and
// the JSON result made from it, stay bounded whatever the run's length and interval; each entry says how
// many intervals it holds (joined).
class KeptIntervals
{
public:
    KeptIntervals() = default;
    explicit KeptIntervals(std::size_t maxKept) : maxKept(maxKept < 2 ? 2 : maxKept) {}

    void push_back(const IntervalRecord& interval);

    // The intervals the run had in all, whatever is kept of them.
    uint64_t count() const { return added; }
    // How many intervals each entry stands for (a power of two; the last entry may hold fewer).
    std::size_t perEntry() const { return merged; }

    std::size_t size() const { return kept.size(); }
    bool empty() const { return kept.empty(); }
    const IntervalRecord& operator[](std::size_t i) const { return kept[i]; }
    const IntervalRecord& back() const { return kept.back(); }
    std::vector<IntervalRecord>::const_iterator begin() const { return kept.begin(); }
    std::vector<IntervalRecord>::const_iterator end() const { return kept.end(); }

    static IntervalRecord join(const IntervalRecord& a, const IntervalRecord& b);

private:
    void halve();

    // 1,024 to 2,048 entries: a long run's JSON result well under 2 MB, with every interval's fields.
    std::size_t maxKept = 2048;
    std::vector<IntervalRecord> kept;
    std::size_t merged = 1;
    uint64_t added = 0;
};
