#pragma once
// GoogleTest's thread-safe build writes one small class, Notification (a one-shot signal its
// own thread helpers wait for), with std::mutex and std::condition_variable, which the win32
// thread model lacks. This one, on the Win32 API, takes its place: the build includes this header
// ahead of every source that sees GoogleTest and defines GTEST_HAS_NOTIFICATION_.

#include <windows.h>

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify()
    {
        AcquireSRWLockExclusive(&lock);
        notified = true;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&changed);
    }

    void WaitForNotification()
    {
        AcquireSRWLockExclusive(&lock);
        while (!notified) {
            SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        }
        ReleaseSRWLockExclusive(&lock);
    }

private:
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    bool notified = false;
};

}  // namespace testing::internal
