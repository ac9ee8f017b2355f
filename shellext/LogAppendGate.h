#pragma once
// The gate that keeps the appends of several processes to one log file apart. Every process that
// hosts the library (Explorer and every program with a file dialog) appends to the same file. On
// Windows each line is one write through a handle that may only append, which the system keeps
// whole beside any other writer; there the gate only takes turns between the processes of a
// session. Not every platform the library is tested on keeps such writes whole (under Wine two
// writers can take the same end, and one line then tears or overwrites the other); there the gate
// is what keeps the lines apart.
//
// The gate lives in a small section of shared memory named after the log file: the process id of
// the process that is appending (or 0), and the number of rotations of the log so far, which tells
// every other process of the session that the file it holds was moved away, without asking the
// file system on every line. Taking and leaving the gate costs no system call; a byte-range lock
// on the file or a named mutex would cost two calls into the kernel per line (measured under
// Wine: two round trips to its server, more than the line's own write). The x86-64 and x86 builds
// share it.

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

    // The words every process maps.
    struct Shared {
        volatile LONG holder;     // process id of the appending process, or 0
        volatile LONG rotations;  // rotations of the log, counted by the process that rotated it
    };

    LogAppendGate() = default;
    ~LogAppendGate();
    LogAppendGate(const LogAppendGate&) = delete;
    LogAppendGate& operator=(const LogAppendGate&) = delete;

    // Opens (or creates) the gate of the log file; false when the section can't be had.
    bool Open(const std::wstring& logFile) noexcept;
    bool IsOpen() const { return shared != nullptr; }

    // Takes the gate. A holder keeps it for one write: while the same process holds it for longer
    // than kWaitMs, it stopped while holding it (suspended, or writing to a disk that hangs), and
    // the caller then appends without it rather than keep the host waiting. A holder that changes
    // during the wait (another waiter took over from one that ended) starts the wait afresh. Until
    // the gate is held again, later entries try once; whether a stalled holder has ended is asked
    // at most every kEndCheckMs. A holder that has ended is taken over.
    Entry Enter();
    // Lets go of a gate that Enter held.
    void Leave();

    // The rotations counted so far (0 without a gate).
    LONG Rotations() const { return shared != nullptr ? shared->rotations : 0; }
    // Counts one rotation, done by this process.
    void CountRotation();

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
    // However often the holder changes, one entry never waits longer than this.
    static constexpr ULONGLONG kLongestWaitMs = 5000;
    static constexpr ULONGLONG kEndCheckMs = 1000;

private:
    struct ViewTraits {
        using Type = void*;
        static void* Invalid() noexcept { return nullptr; }
        static void Close(void* address) noexcept { ::UnmapViewOfFile(address); }
    };

    // Takes the gate from a holder that has ended; false while it runs (or someone else took it).
    bool TakeOverFrom(LONG holder, ULONGLONG now);

    UniqueHandle section;
    UniqueResource<ViewTraits> view;
    Shared* shared = nullptr;
    bool stalled = false;        // the last wait ran out on stalledHolder
    LONG stalledHolder = 0;      // the live holder the last wait ran out on
    ULONGLONG nextEndCheck = 0;  // when to ask again whether stalledHolder has ended
};
