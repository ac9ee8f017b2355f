#pragma once
// The library's entry points: the DLL entry function and the exported COM functions.
// DllInstall, the installer's entry point, lives with the registration (Registration.h).
//
// There is no DllCanUnloadNow: COM frees an in-process server only when that export says yes,
// so once loaded the library stays until the process ends, and it keeps no count of living
// objects or server locks.

#include "core/StdAfx.h"

#include <objbase.h>

// The library's own module handle, kept by DllMain at process attach.
extern HINSTANCE g_moduleHandle;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) noexcept;

// Hands out a class factory for one of the three overlay classes. The first call in a process
// also fills g_modulePath and creates the logger; a concurrent first call waits for that.
// Not marked noexcept: <objbase.h> declares it first, without, and the compiler quietly drops a
// noexcept added later. Its body is one CallNoThrow all the same: nothing thrown inside leaves.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// Both do nothing: the library registers only through DllInstall.
STDAPI DllRegisterServer() noexcept;
STDAPI DllUnregisterServer() noexcept;
// Stores the major version number.
STDAPI GetExtVersion(int* version) noexcept;
