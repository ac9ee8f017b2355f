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
    section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name.c_str()));
    if (!section) {
        return false;
    }
    view.reset(MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (!view) {
        section.reset();
        return false;
    }
    word = static_cast<volatile LONG*>(view.get());
    return true;
}

LogAppendGate::Entry LogAppendGate::Enter()
{
    if (word == nullptr) {
        return Entry::Unavailable;
    }
    const LONG self = static_cast<LONG>(GetCurrentProcessId());
    const ULONGLONG deadline = GetTickCount64() + (stalled ? 0 : kWaitMs);
    for (int attempt = 0;; ++attempt) {
        const LONG holder = InterlockedCompareExchange(word, self, 0);
        if (holder == 0) {
            stalled = false;
            return Entry::Held;
        }
        if (GetTickCount64() >= deadline) {
            // A process that ended while holding the gate never lets go: take its place.
            if (HasEnded(static_cast<DWORD>(holder)) && InterlockedCompareExchange(word, self, holder) == holder) {
                stalled = false;
                return Entry::Held;
            }
            stalled = true;
            return Entry::TimedOut;
        }
        if (attempt < kYieldingTries) {
            SwitchToThread();
        } else {
            Sleep(1);
        }
    }
}

void LogAppendGate::Leave()
{
    if (word != nullptr) {
        InterlockedCompareExchange(word, 0, static_cast<LONG>(GetCurrentProcessId()));
    }
}
