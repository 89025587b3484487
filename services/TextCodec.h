#pragma once

class wxMBConv;

// The one rule for the program's 8-bit text (paths, port names, what the operator typed, the log's
// bytes): its bytes reach the file system and the wire unchanged, and as wide text it reads as UTF-8,
// the encoding of today's terminals and locales. A byte that is no part of valid UTF-8 becomes a private
// character that converts back to that byte, so every byte string survives the round trip, and a log
// line never goes missing for want of a conversion.
class TextCodec
{
public:
    // The conversion of the rule, for wxString's mb_str and constructors.
    static wxMBConv& conv();
    // Makes wxWidgets' own file functions (wxFileExists, wxFile, ...) name files by the same rule.
    static void install();
};
