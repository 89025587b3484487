#include "comm/UnicodeHelper.h"

#include <cstdlib>
#include <cstring>

char* UnicodeHelper::toByteString(const wxString& text)
{
    // The converted buffer frees itself; only the strdup copy goes to the caller. A conversion the
    // locale cannot make gives no data: hand back an empty string rather than a null pointer.
    const wxCharBuffer converted = text.mb_str(wxConvLibc);
    const char* bytes = converted.data();
    return strdup(bytes != nullptr ? bytes : "");
}

wxString UnicodeHelper::fromByteString(const char* bytes)
{
    // Byte for byte: each byte becomes the character of the same code.
    return wxString(bytes != nullptr ? bytes : "", wxConvISO8859_1);
}
