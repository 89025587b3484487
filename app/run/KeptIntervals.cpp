#include "app/run/KeptIntervals.h"

#include "chart/ThinnedIntervals.h"

IntervalRecord KeptIntervals::join(const IntervalRecord& a, const IntervalRecord& b)
{
    IntervalRecord j;
    static_cast<IntervalLine&>(j) = ThinnedIntervals::join(a, b);
    j.startSec = a.startSec;
    j.joined = a.joined + b.joined;
    const LineErrorCounts& x = a.lineErrorKinds;
    const LineErrorCounts& y = b.lineErrorKinds;
    j.lineErrorKinds = {x.frame + y.frame, x.overrun + y.overrun, x.parity + y.parity, x.brk + y.brk,
                        x.bufferOverrun + y.bufferOverrun};
    return j;
}

void KeptIntervals::push_back(const IntervalRecord& interval)
{
    ++added;
    // The last entry collects intervals until it holds as many as the others.
    if (!kept.empty() && kept.back().joined < merged)
        kept.back() = join(kept.back(), interval);
    else
        kept.push_back(interval);
    if (kept.size() > maxKept)
        halve();
}

// Every two entries become one; an odd last one stays as it is and goes on collecting.
void KeptIntervals::halve()
{
    std::size_t to = 0;
    for (std::size_t from = 0; from + 1 < kept.size(); from += 2)
        kept[to++] = join(kept[from], kept[from + 1]);
    if (kept.size() % 2 == 1)
        kept[to++] = kept.back();
    kept.resize(to);
    merged *= 2;
}
