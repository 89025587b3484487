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
};
