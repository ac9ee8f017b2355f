#include "core/StdAfx.h"

#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "fs/util/PathVector.h"
#include "fs/util/StreamHandle.h"
#include "fs/util/ThreadIoCounters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using zarn_test::TempDir;
using zarn_test::WriteFileBytes;

namespace {

// Runs work on a thread of its own. The thread never ends afterwards but stays parked until the
// program exits: records outlive their threads, and a later thread must not inherit one by
// getting a reused identifier.
class ParkedThread {
public:
    explicit ParkedThread(std::function<void()> work) : state(new State{std::move(work), {}, 0})
    {
        state->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        UniqueHandle thread(CreateThread(nullptr, 0, &ParkedThread::Main, state, 0, &state->id));
        EXPECT_TRUE(thread);
    }
    // Waits until the work is done; false when it took longer than `ms`.
    bool WaitFor(DWORD ms) { return WaitForSingleObject(state->done.get(), ms) == WAIT_OBJECT_0; }
    void Wait() { WaitFor(INFINITE); }
    DWORD Id() const { return state->id; }

private:
    struct State {
        std::function<void()> work;
        UniqueHandle done;
        DWORD id;
    };
    static DWORD WINAPI Main(void* p)
    {
        auto* shared = static_cast<State*>(p);
        shared->work();
        SetEvent(shared->done.get());
        Sleep(INFINITE);
        return 0;
    }
    State* state;  // shared with the parked thread for the rest of the program
};

std::shared_ptr<FileHandle> CountingFile(const std::wstring& path)
{
    auto file = std::make_shared<FileHandle>(path);
    file->SetIoAccounting(true);
    return file;
}

struct Snapshot {
    std::uint64_t written;
    std::uint64_t read;
    std::uint64_t tick;
};

Snapshot Take(const ThreadIoCounters* counters)
{
    return {counters->bytesWritten.load(), counters->bytesRead.load(), counters->firstActivityTick.load()};
}

}  // namespace

TEST(ThreadIoCounters, AccountingOffNeverTouchesTheRegistry)
{
    TempDir dir;
    ParkedThread worker([&] {
        FileHandle file(dir / L"f");
        ASSERT_TRUE(file.Open(kOpenModeCreateOrTruncate));
        char buffer[4];
        file.Write("abcd", 4);
        file.ReadAt(buffer, 4, 0, nullptr);
        file.WriteAt("x", 1, 0, nullptr);
        file.Read(buffer, 4);
        StreamHandle stream(PathVector(dir / L"f\\s", 0));
        ASSERT_TRUE(stream.Open(kOpenModeCreateOrTruncate));
        stream.Write("abcd", 4);
        stream.ReadAt(buffer, 4, 0, nullptr);
    });
    worker.Wait();
    EXPECT_EQ(FindThreadIoCounters(worker.Id()), nullptr);
}

TEST(ThreadIoCounters, EmptyAndFailedTransfersCreateAZeroRecord)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "");
    ThreadIoCounters* before = nullptr;
    ThreadIoCounters* afterEmptyRead = nullptr;
    ThreadIoCounters* afterFailedWrite = nullptr;
    ParkedThread worker([&] {
        before = FindThreadIoCounters(GetCurrentThreadId());
        auto file = CountingFile(dir / L"f");
        ASSERT_TRUE(file->Open(kOpenModeReadExisting));
        char buffer[4];
        EXPECT_EQ(file->Read(buffer, 4), 0u);  // at the end: nothing moved
        afterEmptyRead = FindThreadIoCounters(GetCurrentThreadId());
        EXPECT_EQ(file->Write("abcd", 4), 0u);  // refused: opened for reading
        EXPECT_EQ(file->lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        afterFailedWrite = FindThreadIoCounters(GetCurrentThreadId());
    });
    worker.Wait();
    EXPECT_EQ(before, nullptr);
    ASSERT_NE(afterEmptyRead, nullptr);
    EXPECT_EQ(afterFailedWrite, afterEmptyRead);
    const Snapshot counts = Take(afterEmptyRead);
    EXPECT_EQ(counts.written, 0u);
    EXPECT_EQ(counts.read, 0u);
    EXPECT_EQ(counts.tick, 0u);
    EXPECT_FALSE(afterEmptyRead->gateActive.load());
}

TEST(ThreadIoCounters, TransfersOfSeveralHandlesAddIntoTheThreadsRecord)
{
    TempDir dir;
    WriteFileBytes(dir / L"src", "0123456789");
    ThreadIoCounters* record = nullptr;
    DWORD tickBefore = 0;
    DWORD tickAfter = 0;
    Snapshot afterFirst{};
    ParkedThread worker([&] {
        auto source = CountingFile(dir / L"src");
        ASSERT_TRUE(source->Open(kOpenModeReadExisting));
        char buffer[16];
        tickBefore = GetTickCount();
        EXPECT_EQ(source->Read(buffer, 4), 4u);
        tickAfter = GetTickCount();
        record = GetThreadIoCounters();
        afterFirst = Take(record);
        // A tick already noted is never replaced: mark it to see that.
        record->firstActivityTick.store(1);

        EXPECT_EQ(source->ReadAt(buffer, 3, 7, nullptr), 3u);
        auto target = CountingFile(dir / L"dst");
        ASSERT_TRUE(target->Open(kOpenModeCreateOrTruncate));
        EXPECT_EQ(target->Write("abcde", 5), 5u);
        EXPECT_EQ(target->WriteAt("xy", 2, 10, nullptr), 2u);
        auto stream = std::make_shared<StreamHandle>(PathVector(dir / L"dst\\s", 0));
        stream->SetIoAccounting(true);
        ASSERT_TRUE(stream->Open(kOpenModeCreateOrTruncate));
        EXPECT_EQ(stream->Write("stream", 6), 6u);
        EXPECT_EQ(stream->WriteAt("S", 1, 0, nullptr), 1u);
        EXPECT_EQ(stream->ReadAt(buffer, 6, 0, nullptr), 6u);
        ASSERT_TRUE(stream->Seek(2));
        EXPECT_EQ(stream->Read(buffer, 16), 4u);
        EXPECT_EQ(GetThreadIoCounters(), record);
    });
    worker.Wait();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(FindThreadIoCounters(worker.Id()), record);
    EXPECT_EQ(afterFirst.read, 4u);
    EXPECT_EQ(afterFirst.written, 0u);
    // GetTickCount wraps; compare as distances from the tick before the read.
    EXPECT_LE(static_cast<DWORD>(afterFirst.tick) - tickBefore, tickAfter - tickBefore);
    const Snapshot total = Take(record);
    EXPECT_EQ(total.read, 4u + 3u + 6u + 4u);
    EXPECT_EQ(total.written, 5u + 2u + 6u + 1u);
    EXPECT_EQ(total.tick, 1u);
}

TEST(ThreadIoCounters, EachThreadHasItsOwnStableRecord)
{
    ThreadIoCounters* first[2] = {};
    ThreadIoCounters* third[2] = {};
    auto work = [&](int i) {
        first[i] = GetThreadIoCounters();
        GetThreadIoCounters();
        third[i] = GetThreadIoCounters();
    };
    ParkedThread a([&] { work(0); });
    ParkedThread b([&] { work(1); });
    a.Wait();
    b.Wait();
    ASSERT_NE(first[0], nullptr);
    ASSERT_NE(first[1], nullptr);
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(third[0], first[0]);
    EXPECT_EQ(third[1], first[1]);
    EXPECT_EQ(FindThreadIoCounters(a.Id()), first[0]);
    EXPECT_EQ(FindThreadIoCounters(b.Id()), first[1]);
}

TEST(ThreadIoCounters, ThreadWaitsAtTheGateUntilItIsReleased)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "gate");
    auto file = CountingFile(dir / L"f");
    ASSERT_TRUE(file->Open(kOpenModeReadExisting));

    UniqueHandle goRead(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle recordReady(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::uint32_t got = 0;
    ThreadIoCounters* record = nullptr;
    ParkedThread worker([&] {
        record = GetThreadIoCounters();
        SetEvent(recordReady.get());
        WaitForSingleObject(goRead.get(), INFINITE);
        char buffer[8];
        got = file->Read(buffer, sizeof buffer);
    });
    ASSERT_EQ(WaitForSingleObject(recordReady.get(), INFINITE), WAIT_OBJECT_0);
    ASSERT_NE(record, nullptr);

    EnterCriticalSection(&record->gate);
    record->gateActive.store(true);
    SetEvent(goRead.get());
    // The worker's read reaches the gate and waits there; a gate that did not hold would let
    // the read return and its bytes be counted. (The handle is not touched meanwhile: moving or
    // querying its file pointer races with the worker's read.)
    EXPECT_FALSE(worker.WaitFor(200));
    EXPECT_EQ(record->bytesRead.load(), 0u);
    LeaveCriticalSection(&record->gate);

    worker.Wait();
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(record->bytesRead.load(), 4u);
    record->gateActive.store(false);
}

TEST(ThreadIoCounters, EmptyCountPassesAClosedGate)
{
    ThreadIoCounters* record = GetThreadIoCounters();
    EnterCriticalSection(&record->gate);
    record->gateActive.store(true);
    // The gate is re-entrant for its holder, so the count must run on another thread.
    ParkedThread worker([&] { record->Count(0, 0); });
    const bool passed = worker.WaitFor(10000);
    LeaveCriticalSection(&record->gate);
    worker.Wait();
    record->gateActive.store(false);
    EXPECT_TRUE(passed);
}
