#include "shellext/DllMain.h"

#include "core/CriticalSectionGuard.h"
#include "core/NoThrowBoundary.h"
#include "shellext/ClassFactory.h"
#include "shellext/ClassIds.h"
#include "shellext/IconOverlay.h"
#include "shellext/Logger.h"
#include "shellext/ModuleFileName.h"
#include "shellext/OwnUnwindTables.h"

#include <new>

HINSTANCE g_moduleHandle = nullptr;

namespace {

template <typename T>
HRESULT CreateClassFactory(REFIID riid, void** ppv)
{
    ClassFactory<T>* factory = new (std::nothrow) ClassFactory<T>();
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT result = factory->QueryInterface(riid, ppv);
    if (FAILED(result)) {
        // Nobody holds the factory: its count is still 0.
        delete factory;
    }
    return result;
}

// The classes this library serves, compared in this order.
struct ServedClass {
    const GUID* clsid;
    HRESULT (*createFactory)(REFIID riid, void** ppv);
};

const ServedClass kServedClasses[] = {
    {&CLSID_ShellRWFolderOverlayIcon, &CreateClassFactory<ShellRWFolderOverlayIcon>},
    {&CLSID_ShellROFolderOverlayIcon, &CreateClassFactory<ShellROFolderOverlayIcon>},
    {&CLSID_ShellDoneOverlayIcon, &CreateClassFactory<ShellDoneOverlayIcon>},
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
            try {
                // The logger makes itself g_logger before it reads the switch.
                Logger* logger = new Logger();
                g_logger = logger;
            } catch (...) {
                g_logger = nullptr;
                throw;
            }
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
    // Only allocation inside a factory's construction can throw here.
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
