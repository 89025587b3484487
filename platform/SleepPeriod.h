#pragma once

// While it lives, the system's sleeps last the 1 ms the run asks for. On Windows a Sleep(1) otherwise
// lasts a whole scheduler tick (about 15.6 ms), which would make every empty read of a run 15 times as
// long and the empty-read table meaningless: timeBeginPeriod(1) when made, timeEndPeriod(1) when it goes.
// Elsewhere the sleeps are that precise already and nothing is asked.
class SleepPeriod
{
public:
    SleepPeriod();
    ~SleepPeriod();
    SleepPeriod(const SleepPeriod&) = delete;
    SleepPeriod& operator=(const SleepPeriod&) = delete;

    // The system's calls, each given the period in milliseconds and giving 0 on success (Windows:
    // timeBeginPeriod and timeEndPeriod; null elsewhere). A test puts its own in to see them made.
    using Call = unsigned (*)(unsigned milliseconds);
    struct Calls
    {
        Call begin;
        Call end;
    };
    static Calls& calls();
    // The system's own calls (platform/posix, platform/win32).
    static Calls systemCalls();

private:
    // Only a period that was granted is ended.
    bool granted;
};
