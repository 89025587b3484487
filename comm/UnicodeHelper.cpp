#include "comm/UnicodeHelper.h"
#include "services/TextCodec.h"

#include <cstdlib>
#include <cstring>

// Both directions follow the program's one text rule, so a port name or path typed in any bytes comes
// back to exactly those bytes, whatever the locale.
char* UnicodeHelper::toByteString(const wxString& text)
{
    // The converted buffer frees itself; only the strdup copy goes to the caller. Should a conversion
    // ever give no data, hand back an empty string rather than a null pointer.
    const wxCharBuffer converted = text.mb_str(TextCodec::conv());
    const char* bytes = converted.data();
    return strdup(bytes != nullptr ? bytes : "");
}

wxString UnicodeHelper::fromByteString(const char* bytes)
{
    return wxString(bytes != nullptr ? bytes : "", TextCodec::conv());
}
