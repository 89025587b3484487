#pragma once

#include <wx/string.h>

#include <string>

class UnicodeHelper
{
public:
    UnicodeHelper() {}
    virtual ~UnicodeHelper() {}

    // A new NUL-terminated copy of text as bytes (UTF-8, in every locale; see TextCodec), released by
    // the caller with free(). Never null.
    static char* toByteString(const wxString& text);
    // The same bytes as a std::string, for callers that keep them rather than free them.
    static std::string toBytes(const wxString& text);
    // The opposite: 8-bit text (a NUL-terminated byte string such as a port name, a path or what the
    // operator typed) as wide text, for messages and for the calls that take wxString. toByteString
    // gives back exactly these bytes, also where they are no valid UTF-8.
    static wxString fromByteString(const char* bytes);
};
