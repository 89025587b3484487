#pragma once

#include <wx/string.h>

// The one interface for talking to the engine-control unit. Byte counts are results: -1 where the port
// reported an error. Operations built on other operations of the interface call them as virtual ones.
class CommunicationBase
{
public:
    virtual ~CommunicationBase() {}

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual bool isOpen() = 0;
    // Untimed: hand the bytes to the port and return its count.
    virtual int write(const char* buffer, int count) = 0;
    // Untimed: returns at once with the bytes that were waiting (0 when none), or -1 on error.
    virtual int read(char* buffer, int count) = 0;
    // Discards waiting input: the count discarded, or -1 when more may still be waiting.
    virtual int clearReadBuffer() = 0;
    virtual bool checkStatus() = 0;
    virtual int writeText(const wxString& text) = 0;
    virtual int writeByteString(const char* text) = 0;
    // Timed transfers return as soon as all bytes are through or the time-out has passed.
    virtual int writeTimed(const char* buffer, int count) = 0;
    virtual int writeChunked(const char* buffer, unsigned count, unsigned chunkSize) = 0;
    virtual int readTimed(char* buffer, int count) = 0;
    virtual int readFull(char* buffer, unsigned count, int attempts) = 0;
    virtual void reserved() = 0;
    virtual int getBaudRate() = 0;
    virtual int writeValue(int value, int byteCount) = 0;
    virtual int writeWord(unsigned short value) = 0;

    // Sends command once and reads an answer of expectedLength bytes, up to attempts tries; answer gets
    // the bytes as text (byte for byte) or "INVALID". True when a try brought minimumLength bytes.
    bool getAnswer(const char* command, int expectedLength, int minimumLength, int attempts, wxString& answer);

protected:
    unsigned char receiveBuffer[256];
};
