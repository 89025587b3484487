/*
 * Renders a judged verdict as JSON; firstBrokenAtSec must be set beforehand to appear.
 */
#include "app/judge/VerdictJson.h"

nlohmann::ordered_json verdictJson(const Verdict& verdict)
{
    using json = nlohmann::ordered_json;
    // Made an array explicitly, so that a verdict without outcomes gives [] and not null.
    json limits = json::array();
    for (const LimitOutcome& o : verdict.outcomes)
        limits.push_back({{"name", outcomeName(o)},
                          {"limit", o.limit.text},
                          {"bound", o.limit.bound},
                          {"unit", outcomeUnit(o)},
                          {"atMost", !o.implicit && isUpperBound(o.limit.name)},
                          {"measured", o.measured ? json(o.value) : json(nullptr)},
                          {"held", o.held}});
    // A first break at 0 is a valid time; only the negative "not known" becomes null.
    return {
        {"pass", verdict.pass},
        {"limits", limits},
        {"firstBrokenAt", verdict.firstBrokenAtSec >= 0 ? json(verdict.firstBrokenAtSec) : json(nullptr)}};
}
