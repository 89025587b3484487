#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Bounds one timed transfer: once started, it sets *flag to 1 after the given milliseconds, on a
// thread of its own, and wakes the transfer waiting on that flag (SerialPort::readv and writev).
// Destroying it stops it; once the destructor has returned nothing writes to the flag any more.
// The flag is written atomically; readers load it atomically (see isSet).
class TransferTimer
{
public:
    using Callback = void* (*)(void*);

    // callback, when not null, is called on the timer's thread right after the flag is set, with the
    // flag's address as its argument.
    TransferTimer(unsigned int milliseconds, int* flag, Callback callback);
    ~TransferTimer();
    TransferTimer(const TransferTimer&) = delete;
    TransferTimer& operator=(const TransferTimer&) = delete;

    // Starts counting from now. 0 on success; -1 when the timer was already started or has no flag.
    // When no thread can be made the time counts as passed at once (the flag is set), so a transfer
    // bounded by this timer can never wait for ever.
    int start();

    // True when the flag has been set; safe against the timer's thread.
    static bool isSet(const int* flag);

private:
    void run();
    void fire();

    // How a transfer that waits learns that the time has passed: the platform's own, made by start and
    // used by fire (the platform's serial port finds it by the flag).
    struct Wake;
    struct WakeRelease
    {
        void operator()(Wake* wake) const;
    };
    void makeWake();
    void wakeTransfer();

    const unsigned int milliseconds;
    int* const flag;
    const Callback callback;
    std::chrono::steady_clock::time_point deadline;
    bool started;
    bool stopping;
    std::mutex mutex;
    std::condition_variable stopSignal;
    std::thread worker;
    std::unique_ptr<Wake, WakeRelease> wake;
};
