/*
 * Works out the highest answer rate a baud rate allows and sets a run's measured rate against it.
 */
#include "app/run/WireLimit.h"

#include <cstring>

double wireLimitPerSec(int baudRate, std::size_t requestBytes, uint32_t answerBytes)
{
    const double bytes = static_cast<double>(requestBytes) + static_cast<double>(answerBytes);
    if (baudRate <= 0 || bytes == 0.0)
        return 0.0;
    // At 9600 baud a 4-byte request and a 20-byte answer give 9600 / 240 = 40 per second.
    return baudRate / (10.0 * bytes);
}

std::size_t requestBytes(const TestParams& params)
{
    return std::strlen(params.realtimeCommand.c_str());
}

LinkFigures linkFigures(const TestParams& params, const TestResult& result, const RunRecord& record)
{
    LinkFigures link;
    link.baudRate = record.baudRate;
    link.reader = record.reader;
    link.step = record.step;
    link.wireLimitPerSec = wireLimitPerSec(record.baudRate, requestBytes(params), params.realtimeLength);
    link.ofWireLimit = link.wireLimitPerSec > 0.0 ? result.packetPerSec / link.wireLimitPerSec : 0.0;
    link.deviceSendsUnasked = record.step.unquietWaits != 0;
    // A ratio of 0, meaning no limit is known, passes the first test too.
    link.wireLimitApplies = link.ofWireLimit <= 1.0 && !link.deviceSendsUnasked;
    return link;
}
