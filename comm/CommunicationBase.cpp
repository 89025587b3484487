#include "comm/CommunicationBase.h"

// getAnswer: the request and answer exchange (to be written).
bool CommunicationBase::getAnswer(const char*, int, int, int, wxString& answer)
{
    answer = wxT("INVALID");
    return false;
}
