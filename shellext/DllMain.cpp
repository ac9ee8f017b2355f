#include "shellext/DllMain.h"

#include "core/CriticalSectionGuard.h"
#include "core/NoThrowBoundary.h"
#include "shellext/ClassFactory.h"
#include "shellext/ClassIds.h"
#include "shellext/IconOverlay.h"
#include "shellext/Logger.h"
#include "shellext/ModuleFileName.h"
#include "shellext/OwnUnwindTables.h"

HINSTANCE g_moduleHandle = nullptr;

// Defined in the static libstdc++ (eh_alloc.cc) and declared in none of its headers: frees the
// block that backs the emergency pool for exceptions, which the runtime allocates while the
// library loads and otherwise never gives back.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// Gives back the exception runtime's emergency pool at unload; a host that loads and frees the
// library again and again would otherwise lose the pool (73 KiB on x86-64, 18.5 KiB on x86) each
// time. It frees the pool's block but leaves the pool's free list pointing into it: a later
// exception allocated while malloc fails would be carved out of freed memory. So this runs only
// as the last step of an unload, after which nothing of the library throws: what follows are
// the destructors of the library's statics (strings, a map, the log lock, the pool's own lock),
// which free memory or close handles and allocate no exception. Not at process exit: the system
// takes the whole address space then, and another thread may have died inside the runtime.
void ReleaseExceptionRuntimeReserve() noexcept
{
    __gnu_cxx::__freeres();
}

// The classes this library serves, compared in this order.
struct ServedClass {
    const GUID* clsid;
    HRESULT (*createFactory)(REFIID riid, void** ppv);
};

const ServedClass kServedClasses[] = {
    {&CLSID_ShellRWFolderOverlayIcon, &CreateComObject<ClassFactory<ShellRWFolderOverlayIcon>>},
    {&CLSID_ShellROFolderOverlayIcon, &CreateComObject<ClassFactory<ShellROFolderOverlayIcon>>},
    {&CLSID_ShellDoneOverlayIcon, &CreateComObject<ClassFactory<ShellDoneOverlayIcon>>},
};

INIT_ONCE g_firstCallOnce = INIT_ONCE_STATIC_INIT;

// The lazy start-up of the library: the module path, then the logger. Answers FALSE only when
// memory ran out; the next call then tries again.
BOOL CALLBACK RunFirstCallWork(PINIT_ONCE, PVOID, PVOID*) noexcept
{
    return CallNoThrow(FALSE, [] {
        if (g_modulePath.empty()) {
            g_modulePath = ModuleFileName(g_moduleHandle);
        }
        CriticalSectionGuard guard(&g_logLock);
        if (g_logger == nullptr) {
            // The logger makes itself g_logger before it reads the switch (the assignment only
            // says so again); only its allocation can throw, and then g_logger stays null.
            g_logger = new Logger();
        }
        return TRUE;
    });
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) noexcept
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        RegisterOwnUnwindTables();
        g_moduleHandle = module;
        break;
    case DLL_PROCESS_DETACH: {
        // The globals (the lock among them) are destroyed only after this returns.
        if (reserved == nullptr) {
            {
                CriticalSectionGuard guard(&g_logLock);
                delete g_logger;
                g_logger = nullptr;
            }
            DeregisterOwnUnwindTables();
            ReleaseExceptionRuntimeReserve();  // last: nothing of ours throws after it
        } else if (::TryEnterCriticalSection(&g_logLock)) {
            // The process is ending and its other threads are gone: one of them may have died
            // holding the log lock, and waiting for it would hang the host's exit. When the lock
            // is free the log still gets its end line; otherwise the system closes the file.
            delete g_logger;
            g_logger = nullptr;
            ::LeaveCriticalSection(&g_logLock);
        }
        break;
    }
    default:
        break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Nothing inside throws: the first-call work catches its own shortage of memory and the
    // factories are made without throwing. <objbase.h> declares this function without noexcept
    // (and GCC drops one added here), so the boundary stays to keep it so whatever changes inside.
    return CallNoThrow(
        E_OUTOFMEMORY,
        [&] {
            // A call arriving while another thread does the first-call work waits for it here.
            if (!::InitOnceExecuteOnce(&g_firstCallOnce, &RunFirstCallWork, nullptr, nullptr)) {
                return E_OUTOFMEMORY;
            }
            for (const ServedClass& served : kServedClasses) {
                if (IsEqualCLSID(rclsid, *served.clsid)) {
                    return served.createFactory(riid, ppv);
                }
            }
            return CLASS_E_CLASSNOTAVAILABLE;
        },
        [ppv]() noexcept { *ppv = nullptr; });
}

STDAPI DllRegisterServer() noexcept
{
    return S_OK;
}

STDAPI DllUnregisterServer() noexcept
{
    return S_OK;
}

STDAPI GetExtVersion(int* version) noexcept
{
    if (version == nullptr) {
        return E_POINTER;
    }
    *version = kVersionMajor;
    return S_OK;
}
