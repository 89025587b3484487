#pragma once

#include "app/run/RunTypes.h"
#include "app/run/TestParams.h"

#include <cstddef>
#include <cstdint>

// The most answers per second a line of baudRate allows for a request of requestBytes and an answer of
// answerBytes, in 8N1 (10 bits a byte, both directions taking turns): baudRate / (10 * (request +
// answer)). 0 when there is nothing on the wire.
double wireLimitPerSec(int baudRate, std::size_t requestBytes, uint32_t answerBytes);

// The bytes of one request on the wire: the command up to its first NUL, as the run sends it.
std::size_t requestBytes(const TestParams& params);

// What the LINK section and the JSON result say of a run.
struct LinkFigures
{
    int baudRate = 0;
    RunReader reader = RunReader::Sleep;
    double wireLimitPerSec = 0.0;
    // packetPerSec / wireLimitPerSec, unrounded; 0 when there is no limit.
    double ofWireLimit = 0.0;
    // Whether the requests stayed in step with the answers.
    StepCounts step;
    // The line did not fall silent when let: the device sends without being asked (a flood), and its
    // bytes were set aside, not counted as answers.
    bool deviceSendsUnasked = false;
    // False when the run was faster than the wire limit: the port does not pace bytes like a serial line
    // (a pseudo-terminal, a fast virtual port), and the share means nothing; false too when the device
    // sends without being asked, whose answers are no measure of the line.
    bool wireLimitApplies = true;
};

// The figures of a run that took place: its request is the command's bytes up to the first NUL, as sent.
LinkFigures linkFigures(const TestParams& params, const TestResult& result, const RunRecord& record);
