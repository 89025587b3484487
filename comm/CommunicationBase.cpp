#include "comm/CommunicationBase.h"

#include "services/Logger.h"

#include <wx/strconv.h>

#include <algorithm>
#include <cstring>

bool CommunicationBase::getAnswer(const char* command, int expectedLength, int minimumLength, int attempts,
                                  wxString& answer)
{
    const int bufferSize = static_cast<int>(sizeof(receiveBuffer));
    // readFull takes an unsigned count into receiveBuffer: a length above its size would write past it,
    // and a negative one would turn into a huge count.
    const unsigned count = static_cast<unsigned>(std::clamp(expectedLength, 0, bufferSize));

    clearReadBuffer();
    // Sent once: later tries only read again. A command that did not go out shows as a missing answer.
    writeTimed(command, static_cast<int>(strlen(command)));

    int failures = 0;
    for (;;)
    {
        // Every try reads from the start of the buffer, over the bytes of the try before.
        const int n = readFull(reinterpret_cast<char*>(receiveBuffer), count, attempts);
        Logger::log(wxT("CommunicationBase::getAnswer() len:%i"), n);
        if (n < minimumLength)
        {
            answer = wxT("INVALID");
            ++failures;
            if (failures < attempts)
                continue;
            return false;
        }
        if (n > 25)
            Logger::log(wxT("CommunicationBase::getAnswer(): %02X, %02X"),
                        static_cast<unsigned>(receiveBuffer[24]), static_cast<unsigned>(receiveBuffer[25]));
        // The count comes from the implementation and may carry error results (-1) added in, so convert
        // only what lies inside the buffer; a negative count would otherwise read it as NUL-terminated.
        const int length = std::clamp(n, 0, bufferSize);
        answer = wxString(reinterpret_cast<const char*>(receiveBuffer), wxConvISO8859_1, length);
        return true;
    }
}
