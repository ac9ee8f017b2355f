#include "shellext/LogAppendGate.h"

#include <cstdint>

namespace {

// Tries that give the processor away before the wait sleeps: the holder is one write from done.
constexpr int kYieldingTries = 64;

// The process has ended (its id names no process, or a process object that is signalled). A
// process that can't be asked counts as running.
bool HasEnded(DWORD processId)
{
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

std::wstring LogAppendGateName(const std::wstring& logFile)
{
    // FNV-1a over the path's UTF-16 code units: object names can't hold the path's backslashes.
    uint64_t hash = 14695981039346656037ull;
    for (wchar_t unit : logFile) {
        hash = (hash ^ static_cast<uint16_t>(unit)) * 1099511628211ull;
    }
    std::wstring name = L"Local\\QuenloZarnShellExtLog-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += L"0123456789abcdef"[(hash >> shift) & 0xF];
    }
    return name;
}

LogAppendGate::~LogAppendGate() = default;

bool LogAppendGate::Open(const std::wstring& logFile) noexcept
{
    if (IsOpen()) {
        return true;
    }
    std::wstring name;
    try {
        name = LogAppendGateName(logFile);
    } catch (...) {
        return false;
    }
    section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Shared), name.c_str()));
    if (!section) {
        return false;
    }
    view.reset(MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Shared)));
    if (!view) {
        section.reset();
        return false;
    }
    shared = static_cast<Shared*>(view.get());
    return true;
}

LogAppendGate::Entry LogAppendGate::Enter()
{
    if (shared == nullptr) {
        return Entry::Unavailable;
    }
    const LONG self = static_cast<LONG>(GetCurrentProcessId());
    LONG holder = InterlockedCompareExchange(&shared->holder, self, 0);
    if (holder == 0) {
        stalled = false;
        return Entry::Held;
    }
    ULONGLONG now = GetTickCount64();
    if (stalled && holder == stalledHolder) {
        // Still the holder that kept the gate through a whole wait: no second wait, and the
        // question whether it ended (three system calls) only now and then.
        if (now < nextEndCheck) {
            return Entry::TimedOut;
        }
        if (TakeOverFrom(holder, now)) {
            return Entry::Held;
        }
        if (stalled) {
            return Entry::TimedOut;
        }
        holder = shared->holder;  // it ended and another process took its place: wait for that one
    }
    stalled = false;
    ULONGLONG deadline = now + kWaitMs;
    const ULONGLONG limit = now + kLongestWaitMs;
    for (int attempt = 0;; ++attempt) {
        if (attempt < kYieldingTries) {
            SwitchToThread();
        } else {
            Sleep(1);
        }
        const LONG current = InterlockedCompareExchange(&shared->holder, self, 0);
        if (current == 0) {
            return Entry::Held;
        }
        now = GetTickCount64();
        if (current != holder) {
            // The gate moved on (or a waiter took over from a holder that ended): the wait is for
            // the new holder's write.
            holder = current;
            deadline = now + kWaitMs;
        }
        if (now >= deadline) {
            if (TakeOverFrom(holder, now)) {
                return Entry::Held;
            }
            if (stalled) {
                return Entry::TimedOut;
            }
        } else if (now >= limit) {
            return Entry::TimedOut;  // the gate moves, but never to this process: not stalled
        }
    }
}

bool LogAppendGate::TakeOverFrom(LONG holder, ULONGLONG now)
{
    nextEndCheck = now + kEndCheckMs;
    if (!HasEnded(static_cast<DWORD>(holder))) {
        stalled = true;
        stalledHolder = holder;
        return false;
    }
    // A process that ended while holding the gate never lets go: take its place. When another
    // waiter was first, the gate has a new holder and the wait goes on.
    stalled = false;
    return InterlockedCompareExchange(&shared->holder, static_cast<LONG>(GetCurrentProcessId()), holder) == holder;
}

void LogAppendGate::Leave()
{
    if (shared != nullptr) {
        InterlockedCompareExchange(&shared->holder, 0, static_cast<LONG>(GetCurrentProcessId()));
    }
}

void LogAppendGate::CountRotation()
{
    if (shared != nullptr) {
        InterlockedIncrement(&shared->rotations);
    }
}
