#include "app/run/RunListeners.h"

#include <cstdarg>

void RunListeners::say(Diagnostic kind, const wxChar* format, ...)
{
    // As Logger::log: "%s" reads wide text, so the formatter is given the format as wx converts it.
    wxFormatString converted(format);
    const wchar_t* wideFormat = converted;
    va_list args;
    va_start(args, format);
    const wxString text = wxString::FormatV(wxString(wideFormat), args);
    va_end(args);
    diagnostic(kind, text);
}
