/*
 * One converter, built on first use, also serves wxWidgets' file names once installed.
 */
#include "services/TextCodec.h"

#include <wx/strconv.h>

wxMBConv& TextCodec::conv()
{
    static wxMBConvUTF8 rule(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return rule;
}

void TextCodec::install()
{
    wxConvFileName = &conv();
}
