#pragma once

#include <wx/string.h>

class UnicodeHelper
{
public:
    UnicodeHelper() {}
    virtual ~UnicodeHelper() {}

    // A new NUL-terminated copy of text in the current locale's multibyte encoding, released by the
    // caller with free(). Never null: text the locale cannot represent gives an empty string.
    static char* toByteString(const wxString& text);
    // The opposite: 8-bit text (a NUL-terminated byte string such as a port name, a path or what the
    // operator typed) as wide text, for messages and for the calls that take wxString.
    static wxString fromByteString(const char* bytes);
};
