#pragma once
// The real overlay library as the shell meets it: loaded by path, asked for class objects through
// its export DllGetClassObject, and its overlay objects made through the class factories. Used by
// the end-to-end tests and the benchmarks, which must exercise the shipped DLL, not its sources.

#include "core/StdAfx.h"
#include "core/UniqueResource.h"

#include <shlobj.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zarn_test {

// Class indices inside the class identifiers.
constexpr uint8_t kReadWriteClass = 2;
constexpr uint8_t kReadOnlyClass = 3;
constexpr uint8_t kDoneClass = 4;

// "{7C2E4D<index>-A9B1-<patch>-<minor><major>-3F60B8E21D47}" of this build's version triple.
std::wstring OverlayClassIdText(uint8_t classIndex);
GUID OverlayClassId(uint8_t classIndex);

// Holds one COM reference and releases it at the end of scope.
template <typename T>
class ComRef {
public:
    ComRef() noexcept = default;
    explicit ComRef(T* initial) noexcept : raw(initial) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : raw(std::exchange(other.raw, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.raw, nullptr));
        }
        return *this;
    }
    ~ComRef() { reset(); }

    T* get() const noexcept { return raw; }
    T* operator->() const noexcept { return raw; }
    explicit operator bool() const noexcept { return raw != nullptr; }
    void** put() noexcept
    {
        reset();
        return reinterpret_cast<void**>(&raw);
    }
    void reset(T* replacement = nullptr) noexcept
    {
        if (T* old = std::exchange(raw, replacement)) {
            old->Release();
        }
    }

private:
    T* raw = nullptr;
};

using OverlayRef = ComRef<IShellIconOverlayIdentifier>;

class OverlayLibrary {
public:
    // Loads the library; IsLoaded() tells whether that worked and the export was found.
    explicit OverlayLibrary(const std::wstring& dllPath);
    OverlayLibrary(const OverlayLibrary&) = delete;
    OverlayLibrary& operator=(const OverlayLibrary&) = delete;

    bool IsLoaded() const { return getClassObject != nullptr; }
    HMODULE Module() const { return library.get(); }
    // The file the loader took the library from, as GetModuleFileNameW of its module gives it.
    std::wstring LoadedPath() const;

    HRESULT GetClassObject(REFCLSID classId, REFIID interfaceId, void** out) const;
    // A new class factory of the class; empty when the library refuses.
    ComRef<IClassFactory> CreateFactory(uint8_t classIndex) const;
    // A new overlay object of the class, made through a new class factory that is released again
    // at once; empty when any step fails.
    OverlayRef CreateOverlay(uint8_t classIndex) const;
    // The named export, or null.
    FARPROC Export(const char* name) const;

private:
    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    UniqueHModule library;
    GetClassObjectFunction getClassObject = nullptr;
};

// A path the build system gives (a Unix path when cross-built, e.g. ZARN_DLL_PATH) as the Windows
// path Wine maps it to on drive Z:. A Windows path comes back unchanged.
std::wstring WindowsPathOfBuildPath(std::string_view buildPath);

}  // namespace zarn_test
