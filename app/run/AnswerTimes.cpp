#include "app/run/AnswerTimes.h"
#include "util/Median.h"

#include <algorithm>
#include <cmath>

void AnswerTimes::add(uint64_t answer, uint64_t gapUs, uint32_t position)
{
    add(answer, gapUs, position, static_cast<uint32_t>(answerUs.size()));
}

void AnswerTimes::add(uint64_t answer, uint64_t gapUs, uint32_t position, uint32_t request)
{
    if (position != 0 && (gapPosition == 0 || gapUs > longestGapUs))
    {
        longestGapUs = gapUs;
        gapPosition = position;
        gapAnswer = answerUs.size();
    }
    answerUs.push_back(answer);
    requestOf.push_back(request);
}

namespace
{
// The smallest time that at least percent of the sorted times do not exceed.
uint64_t nearestRank(const std::vector<uint64_t>& sorted, unsigned percent)
{
    const std::size_t rank = (sorted.size() * percent + 99) / 100;
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}
} // namespace

AnswerTimes::Summary AnswerTimes::summary() const
{
    Summary s;
    if (answerUs.empty())
        return s;
    std::vector<uint64_t> sorted(answerUs);
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    s.count = n;
    s.minUs = sorted.front();
    s.maxUs = sorted.back();
    double sum = 0;
    for (const uint64_t t : sorted)
        sum += static_cast<double>(t);
    s.meanUs = sum / static_cast<double>(n);
    s.medianUs = medianOfSorted(sorted);
    s.p90Us = nearestRank(sorted, 90);
    s.p99Us = nearestRank(sorted, 99);
    s.longestGapUs = longestGapUs;
    s.gapPosition = gapPosition;
    s.gapAnswer = gapAnswer;
    return s;
}
