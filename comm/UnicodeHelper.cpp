#include "comm/UnicodeHelper.h"
#include "services/TextCodec.h"

#include <cstdlib>
#include <cstring>

// Both directions follow the program's one text rule, so a port name or path typed in any bytes comes
// back to exactly those bytes, whatever the locale.
char* UnicodeHelper::toByteString(const wxString& text)
{
    // Only the strdup copy goes to the caller.
    return strdup(toBytes(text).c_str());
}

std::string UnicodeHelper::toBytes(const wxString& text)
{
    // Should a conversion ever give no data, an empty string rather than a null pointer.
    const wxCharBuffer converted = text.mb_str(TextCodec::conv());
    return std::string(converted.data() != nullptr ? converted.data() : "", converted.length());
}

wxString UnicodeHelper::fromByteString(const char* bytes)
{
    return wxString(bytes != nullptr ? bytes : "", TextCodec::conv());
}
