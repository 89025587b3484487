#pragma once

#include "app/judge/Verdict.h"

#include <nlohmann/json.hpp>

// The JSON result's (and the stream's result object's) "verdict": {"pass": bool, "limits": [{"name",
// "limit", "bound", "unit", "atMost", "measured", "held"}], "firstBrokenAt": seconds or null}. A limit's
// "limit" is the text as given ("" for the implicit rule "answers"), "measured" null where the figure was
// not measured. Keys in the order written.
nlohmann::ordered_json verdictJson(const Verdict& verdict);
