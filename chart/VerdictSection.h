#pragma once

// The VERDICT section of a scripted run's log, after the other sections, only in a run judged by limits:
// serialtest writes it and the chart reads it back, both with these texts. Each field is one message
// "\t" NAME ": " VALUE: per limit its name and "MEASURED RELATION BOUND, held" or ", broken" (a figure
// that was not measured: "not measured (WHY), broken"), then firstBrokenAt where known, then verdict.
namespace verdictSection
{
inline constexpr const char* title = "VERDICT";
inline constexpr const char* held = "held";
inline constexpr const char* broken = "broken";
inline constexpr const char* firstBrokenAt = "firstBrokenAt"; // seconds since the run's start, "%.3f"
inline constexpr const char* verdict = "verdict";             // "pass" or "FAIL"
inline constexpr const char* pass = "pass";
inline constexpr const char* fail = "FAIL";
// The name of the rule that a run that sent requests and received no answer fails.
inline constexpr const char* noAnswer = "answers";
} // namespace verdictSection
