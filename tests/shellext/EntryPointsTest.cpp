/*
 * Calls the library's exported entry points and its class factory directly and checks result
 * codes, out pointers and reference counts. A class-object request is the hub: the first one in a
 * process fills g_modulePath and creates g_logger, and a process detach with a null reserved
 * argument ends the logger again. That state is global, so tests that need it fresh, or that end
 * it, run their body in a child process through RunChildCase. The child takes the IsChildCase
 * branch, and the parent then judges its exit code and, where it can, its output.
 */
#include "shellext/ClassFactory.h"
#include "shellext/ClassIds.h"
#include "shellext/DllMain.h"
#include "shellext/IconOverlay.h"
#include "shellext/Logger.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

using namespace zarn_test;

namespace {

// The order matters: EachClassGetsItsOwnIcon pairs entry i with the icon index at the same
// position.
const GUID kServedClasses[] = {CLSID_ShellRWFolderOverlayIcon, CLSID_ShellROFolderOverlayIcon,
                               CLSID_ShellDoneOverlayIcon};

// The caller owns the one reference handed back. A failed request is only recorded here, so
// callers assert that the pointer is not null before they use it.
IClassFactory* GetFactory(REFCLSID clsid)
{
    void* out = nullptr;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, &out), S_OK);
    return static_cast<IClassFactory*>(out);
}

TEST(DllGetClassObject, HandsOutOneFactoryPerCall)
{
    for (const GUID& clsid : kServedClasses) {
        IClassFactory* factory = GetFactory(clsid);
        ASSERT_NE(factory, nullptr);
        // The factory arrives with one reference: AddRef makes 2, and the two releases bring it to
        // 1 and then 0, after which the pointer is dead.
        EXPECT_EQ(factory->AddRef(), 2u);
        EXPECT_EQ(factory->Release(), 1u);
        EXPECT_EQ(factory->Release(), 0u);
    }
    void* unknown = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_ShellDoneOverlayIcon, IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 0u);
}

TEST(DllGetClassObject, RefusesOtherClassesAndInterfaces)
{
    // Starts out non-null so that the null check below proves the refused call cleared it.
    void* out = reinterpret_cast<void*>(1);
    // IID_IUnknown stands in for a class id that is not served.
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // The first-call work happens all the same.
    EXPECT_FALSE(g_modulePath.empty());
    EXPECT_NE(g_logger, nullptr);

    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(CLSID_ShellRWFolderOverlayIcon, IID_IShellIconOverlayIdentifier, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(CLSID_ShellRWFolderOverlayIcon, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(DllGetClassObject, ConcurrentFirstCallsAllSeeTheFinishedStart)
{
    // Fresh process: this is the first class-object request in it.
    if (IsChildCase("first-calls")) {
        ASSERT_TRUE(g_modulePath.empty());
        // `ready` is a starting gate and `good` counts the threads that saw a complete start. The
        // threads only count; the assertion waits until all of them are joined.
        std::atomic<int> ready{0};
        std::atomic<int> good{0};
        std::vector<TestThread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                // Spins until all eight threads have arrived, so that their requests overlap as
                // closely as possible.
                while (ready.load() < 8) {
                }
                void* out = nullptr;
                // i % 3 spreads the eight requests over the classes as 3, 3 and 2, so the
                // first-call work is raced across classes too.
                const HRESULT result = DllGetClassObject(kServedClasses[i % 3], IID_IClassFactory, &out);
                // Whoever returns finds the start complete.
                wchar_t self[MAX_PATH] = {};
                GetModuleFileNameW(nullptr, self, MAX_PATH);
                if (result == S_OK && g_modulePath == self && g_logger != nullptr) {
                    ++good;
                }
                if (out != nullptr) {
                    static_cast<IClassFactory*>(out)->Release();
                }
            });
        }
        for (TestThread& t : threads) {
            t.Join();
        }
        ASSERT_EQ(good.load(), 8);
        // The child must stop here, or it would go on to start a child of its own.
        return;
    }
    ChildResult child = RunChildCase("first-calls");
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    // The exit code alone would not show that the child really ran the case, so the passed count
    // is checked as well.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(ClassFactory, CreatesOverlayObjects)
{
    IClassFactory* factory = GetFactory(CLSID_ShellDoneOverlayIcon);
    ASSERT_NE(factory, nullptr);

    void* out = reinterpret_cast<void*>(1);
    // Any non-null outer object asks for aggregation; the factory is simply at hand.
    IUnknown* outer = factory;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IShellIconOverlayIdentifier, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, nullptr), E_POINTER);

    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, &out), S_OK);
    auto* overlay = static_cast<IShellIconOverlayIdentifier*>(out);
    EXPECT_EQ(overlay->AddRef(), 2u);
    EXPECT_EQ(overlay->Release(), 1u);
    // The done class answers with its own test: a folder is never a finished file.
    EXPECT_EQ(overlay->IsMemberOf(L"C:\\", 0), S_FALSE);
    EXPECT_EQ(overlay->Release(), 0u);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    void* self = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IShellIconOverlayIdentifier, &self), E_NOINTERFACE);
    EXPECT_EQ(self, nullptr);
    // Reaching 0 shows that the created overlay, the LockServer pair and the refused query left no
    // reference on the factory.
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(ClassFactory, EachClassGetsItsOwnIcon)
{
    // Kind decides the icon: the three factories make three different overlays.
    const int expectedIndex[] = {2, 1, 0};  // read-write, read-only, done
    for (int i = 0; i < 3; ++i) {
        IClassFactory* factory = GetFactory(kServedClasses[i]);
        ASSERT_NE(factory, nullptr);
        void* out = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, &out), S_OK);
        auto* overlay = static_cast<IShellIconOverlayIdentifier*>(out);
        wchar_t file[MAX_PATH] = {};
        // No class expects -1, so an index left unwritten fails the comparison.
        int index = -1;
        DWORD flags = 0;
        ASSERT_EQ(overlay->GetOverlayInfo(file, MAX_PATH, &index, &flags), S_OK);
        EXPECT_EQ(index, expectedIndex[i]);
        overlay->Release();
        factory->Release();
    }
}

TEST(Exports, RegisterServerUnregisterServerAndVersion)
{
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    int version = -1;
    EXPECT_EQ(GetExtVersion(&version), S_OK);
    EXPECT_EQ(version, kVersionMajor);
    EXPECT_EQ(GetExtVersion(nullptr), E_POINTER);
}

TEST(DllMain, AnswersTrueForEveryReason)
{
    if (IsChildCase("dllmain")) {
        // A process that never asked for a class object: detach only takes the lock.
        const HINSTANCE saved = g_moduleHandle;
        HINSTANCE self = GetModuleHandleW(nullptr);
        ASSERT_TRUE(DllMain(self, DLL_PROCESS_ATTACH, nullptr));
        ASSERT_EQ(g_moduleHandle, self);
        ASSERT_TRUE(DllMain(self, DLL_THREAD_ATTACH, nullptr));
        ASSERT_TRUE(DllMain(self, DLL_THREAD_DETACH, nullptr));
        ASSERT_EQ(g_logger, nullptr);
        ASSERT_TRUE(DllMain(self, DLL_PROCESS_DETACH, nullptr));
        ASSERT_EQ(g_logger, nullptr);
        // After a class-object request the logger exists until the detach.
        void* out = nullptr;
        // Even a refused class id triggers the first-call work, and it leaves no factory to
        // release.
        ASSERT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        ASSERT_NE(g_logger, nullptr);
        // The null reserved argument means an unload rather than process exit, so the logger is
        // deleted here.
        ASSERT_TRUE(DllMain(self, DLL_PROCESS_DETACH, nullptr));
        ASSERT_EQ(g_logger, nullptr);
        g_moduleHandle = saved;
        return;
    }
    ChildResult child = RunChildCase("dllmain");
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(DllMain, ProcessExitDoesNotWaitForALogLockHeldElsewhere)
{
    if (IsChildCase("exit-lock")) {
        void* out = nullptr;
        ASSERT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        ASSERT_NE(g_logger, nullptr);
        // Another thread holds the log lock and never lets go, as a thread killed at exit would.
        HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        TestThread holder([held] {
            EnterCriticalSection(&g_logLock);
            SetEvent(held);
            Sleep(INFINITE);
        });
        // The holder sleeps forever, so joining it would never return.
        holder.Detach();
        // The detach must not start before the lock is really taken, or it would meet a free lock
        // and the test would prove nothing.
        ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
        // A non-null reserved argument is the loader's word that the process is ending.
        int processEnding = 1;
        ASSERT_TRUE(DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_DETACH, &processEnding));
        // TerminateProcess does not flush C streams, so buffered output would be lost without
        // this.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 0);
    }
    ChildResult child = RunChildCase("exit-lock", 20000);
    // Only the exit code is compared: the child terminates itself inside the test body, before a
    // passed line can be printed.
    EXPECT_EQ(child.exitCode, 0u) << child.output;
}

}  // namespace
