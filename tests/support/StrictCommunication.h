#pragma once

#include "comm/CommunicationBase.h"

#include <wx/string.h>

#include <gtest/gtest.h>

// A stand-in for the communication interface, for tests where the interface itself is the unit. Every
// operation that a test's subclass does not override fails the test, naming itself, and gives 0 (false):
// a test writes only the operations it expects to be called. In a child process (runInChild) the failure
// shows in the child's exit code.
class StrictCommunication : public CommunicationBase
{
public:
    bool open() override { return unexpected("open"); }
    bool close() override { return unexpected("close"); }
    bool isOpen() override { return unexpected("isOpen"); }
    int write(const char*, int) override { return unexpected("write"); }
    int read(char*, int) override { return unexpected("read"); }
    int clearReadBuffer() override { return unexpected("clearReadBuffer"); }
    bool checkStatus() override { return unexpected("checkStatus"); }
    int writeText(const wxString&) override { return unexpected("writeText"); }
    int writeByteString(const char*) override { return unexpected("writeByteString"); }
    int writeTimed(const char*, int) override { return unexpected("writeTimed"); }
    int writeChunked(const char*, unsigned, unsigned) override { return unexpected("writeChunked"); }
    int readTimed(char*, int) override { return unexpected("readTimed"); }
    int readFull(char*, unsigned, int) override { return unexpected("readFull"); }
    void reserved() override { unexpected("reserved"); }
    int getBaudRate() override { return unexpected("getBaudRate"); }
    int writeValue(int, int) override { return unexpected("writeValue"); }
    int writeWord(unsigned short) override { return unexpected("writeWord"); }

protected:
    static int unexpected(const char* operation)
    {
        ADD_FAILURE() << "unexpected call of CommunicationBase::" << operation << "()";
        return 0;
    }
};
