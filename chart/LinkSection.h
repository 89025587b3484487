#pragma once

// The LINK section of a scripted run's log, after its result report: the line speed, the reader, the
// most answers per second the line allows and the share of it the run reached. serialtest writes it and
// the stall chart reads it back, both with these texts; each field is one message "\t" NAME ": " VALUE.
namespace linkSection
{
inline constexpr const char* title = "LINK";
inline constexpr const char* baudRate = "baudRate";         // the line speed, in baud
inline constexpr const char* reader = "reader";             // "prompt" or "sleep"
inline constexpr const char* wireLimit = "wireLimitPerSec"; // answers per second, "%.3f"
inline constexpr const char* ofWireLimit = "ofWireLimit";   // packetPerSec / wireLimitPerSec, "%.4f"
// Whether the requests stayed in step with the answers (logs from before these fields have none).
inline constexpr const char* resync = "resync"; // "on" or "off" (--no-resync)
inline constexpr const char* resyncOn = "on";
inline constexpr const char* resyncOff = "off";
inline constexpr const char* outOfStep = "outOfStep";             // requests, "%u"
inline constexpr const char* discardedBytes = "discardedBytes";   // bytes set aside, "%u"
inline constexpr const char* lateAnswers = "lateAnswers";         // dropped answers that came whole, "%u"
inline constexpr const char* longestLateMs = "longestLateMs";     // "%.3f"
inline constexpr const char* quietEmptyReads = "quietEmptyReads"; // "%u"
inline constexpr const char* shiftedAnswers = "shiftedAnswers";   // whole answers more bytes followed, "%u"
// Only where the share is above 1: the port does not pace bytes like a serial line, this text follows.
inline constexpr const char* notPaced = "notPaced";
inline constexpr const char* notPacedText =
    "the port does not pace bytes like a serial line, so the share of the wire limit does not apply";
// Only where the device sends without being asked (then instead of notPaced): this text follows.
inline constexpr const char* unasked = "unasked";
inline constexpr const char* unaskedText =
    "the device sends without being asked: no share of the wire limit applies";
} // namespace linkSection
