#pragma once

// The section of a run's log that names why the link is slow, after the other sections, only where a
// cause was found (so the log of a clean link stays as it was): serialtest writes it and the chart reads
// it back, both with these texts. Each field is one message "\t" NAME ": " VALUE; a cause starts at its
// `cause` field, and a run with two causes has two such groups, the adapter's first.
namespace diagnosisSection
{
inline constexpr const char* title = "WHY THE LINK IS SLOW";
inline constexpr const char* cause = "cause";       // the JSON's name of the cause ("adapter-latency-timer")
inline constexpr const char* what = "title";        // the mechanism, for people
inline constexpr const char* evidence = "evidence"; // the run's figures that show it
inline constexpr const char* rule = "rule";         // the rule that held on them
inline constexpr const char* fix = "fix";           // what to do on this system
inline constexpr const char* expectedPerSec = "expectedPerSec"; // "%.3f", once fixed
inline constexpr const char* periodBytes = "periodBytes";       // the stall period, "%.3f" (0: none)
inline constexpr const char* periodMs = "periodMs";             // "%.3f"
inline constexpr const char* positions = "positions";           // the stalls' positions, "28 59"
inline constexpr const char* locksToPerSec = "locksToPerSec";   // the run's rate, "%.3f"
} // namespace diagnosisSection
