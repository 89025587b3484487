#pragma once

#include <wx/string.h>

// Port name and baud rate handed to a SerialPortHandler, which then owns this object.
class SerialConfig
{
public:
    SerialConfig();
    virtual ~SerialConfig();
    SerialConfig(const SerialConfig&) = delete;
    SerialConfig& operator=(const SerialConfig&) = delete;

    wxString getPortName() const;
    // The byte-string copy of the name in the locale's encoding; owned by this object, null until set.
    const char* getPortNameBytes() const;
    void setPortName(const wxString& name);
    int getBaudRate() const;
    // Stored unchanged, with no range test.
    void setBaudRate(int rate);

private:
    wxString portName;
    char* portNameBytes;
    int baudRate;
};
