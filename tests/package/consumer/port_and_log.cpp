// Opens a port that does not exist through the installed communication interface, logs a line and
// computes a CRC: the exit code is 0 only when each went as it should.
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "services/Logger.h"
#include "util/Math.h"

#include <wx/init.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: port_and_log LOGFILE MISSING-PORT\n");
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    Logger::initLog(wxString::FromUTF8(argv[1]));

    SerialConfig* config = new SerialConfig();
    config->setPortName(wxString::FromUTF8(argv[2]));
    config->setBaudRate(19200);
    SerialPortHandler port(config);
    const bool opened = port.open();
    if (opened)
        Logger::log(wxT("consumer: port %s opened"), wxString::FromUTF8(argv[2]).wc_str());
    else
        Logger::log(wxT("consumer: port %s did not open: %s"), wxString::FromUTF8(argv[2]).wc_str(),
                    wxString::FromUTF8(port.lastError().systemText.c_str()).wc_str());

    unsigned short crc = 0;
    for (const char* p = "123456789"; *p != '\0'; ++p)
        crc = Math::crc16Update1021(crc, static_cast<unsigned char>(*p));
    Logger::log(wxT("consumer: CRC %04X"), static_cast<unsigned>(crc));
    Logger::closeLog();
    // CRC-16 with polynomial 0x1021 from 0 over "123456789" (XMODEM's check value).
    return !opened && crc == 0x31C3 ? 0 : 1;
}
