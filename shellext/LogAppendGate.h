#pragma once
// The gate that keeps the appends of several processes to one log file apart. Every process that
// hosts the library (Explorer and every program with a file dialog) appends to the same file, and
// a write at the end of a file is not atomic between processes everywhere: under Wine two writers
// can take the same end, and one line then tears or overwrites the other.
//
// The gate is one word in a small section of shared memory named after the log file: the process
// id of the process that is appending, or 0. Taking and leaving it costs no system call, where a
// byte-range lock on the file or a named mutex costs two round trips to Wine's server per line
// (more than the line's own write). The x86-64 and x86 builds share it.

#include "core/StdAfx.h"
#include "core/UniqueResource.h"

#include <string>

// The name of the gate of a log file: "Local\QuenloZarnShellExtLog-" and a hash of the path,
// the same in every process of the session that logs there.
std::wstring LogAppendGateName(const std::wstring& logFile);

class LogAppendGate {
public:
    enum class Entry {
        Held,         // this process appends alone until Leave
        TimedOut,     // another process that still runs kept the gate for the whole wait
        Unavailable,  // no gate: the section could not be opened
    };

    LogAppendGate() = default;
    ~LogAppendGate();
    LogAppendGate(const LogAppendGate&) = delete;
    LogAppendGate& operator=(const LogAppendGate&) = delete;

    // Opens (or creates) the gate of the log file; false when the section can't be had.
    bool Open(const std::wstring& logFile) noexcept;
    bool IsOpen() const { return word != nullptr; }

    // Takes the gate. A holder keeps it for one write: waiting longer than kWaitMs means it
    // stopped while holding it (suspended, or writing to a disk that hangs), and the caller then
    // appends without it rather than keep the host waiting; until the gate is held again, later
    // entries try once instead of waiting. A holder that has ended is taken over.
    Entry Enter();
    // Lets go of a gate that Enter held.
    void Leave();

    // Holds the gate for a scope, when it can be had.
    class Pass {
    public:
        explicit Pass(LogAppendGate& logGate) : gate(logGate), held(logGate.Enter() == Entry::Held) {}
        ~Pass()
        {
            if (held) {
                gate.Leave();
            }
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        bool Held() const { return held; }

    private:
        LogAppendGate& gate;
        bool held;
    };

    static constexpr ULONGLONG kWaitMs = 500;

private:
    struct ViewTraits {
        using Type = void*;
        static void* Invalid() noexcept { return nullptr; }
        static void Close(void* address) noexcept { ::UnmapViewOfFile(address); }
    };

    UniqueHandle section;
    UniqueResource<ViewTraits> view;
    volatile LONG* word = nullptr;
    bool stalled = false;  // the last wait ran out
};
