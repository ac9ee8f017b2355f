#pragma once
// Small RAII holders for Win32 resources: one template with a closer, a few aliases.

#include "core/StdAfx.h"

#include <utility>

// Traits: the value type, its "none" value and its closer.
template <typename Traits>
class UniqueResource {
public:
    using T = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(T initial) noexcept : value(initial) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueResource() { reset(); }

    T get() const noexcept { return value; }
    explicit operator bool() const noexcept { return value != Traits::Invalid(); }

    // For out-parameters: frees the current value and hands out the slot.
    T* put() noexcept
    {
        reset();
        return &value;
    }
    T release() noexcept { return std::exchange(value, Traits::Invalid()); }
    void reset(T replacement = Traits::Invalid()) noexcept
    {
        T old = std::exchange(value, replacement);
        if (old != Traits::Invalid()) {
            Traits::Close(old);
        }
    }

private:
    T value = Traits::Invalid();
};

namespace unique_resource_detail {
struct FileHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct KernelHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() noexcept { return nullptr; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct FindHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::FindClose(h); }
};
struct KeyTraits {
    using Type = HKEY;
    static HKEY Invalid() noexcept { return nullptr; }
    static void Close(HKEY k) noexcept { ::RegCloseKey(k); }
};
struct LocalTraits {
    using Type = HLOCAL;
    static HLOCAL Invalid() noexcept { return nullptr; }
    static void Close(HLOCAL p) noexcept { ::LocalFree(p); }
};
struct ModuleTraits {
    using Type = HMODULE;
    static HMODULE Invalid() noexcept { return nullptr; }
    static void Close(HMODULE m) noexcept { ::FreeLibrary(m); }
};
}  // namespace unique_resource_detail

// A file or other kernel handle whose "none" value is INVALID_HANDLE_VALUE (CreateFileW).
using UniqueFileHandle = UniqueResource<unique_resource_detail::FileHandleTraits>;
// A kernel handle whose "none" value is null (events, threads, processes).
using UniqueHandle = UniqueResource<unique_resource_detail::KernelHandleTraits>;
// A FindFirstFileW search.
using UniqueFindHandle = UniqueResource<unique_resource_detail::FindHandleTraits>;
using UniqueHKey = UniqueResource<unique_resource_detail::KeyTraits>;
// Memory the system handed out with LocalAlloc (SDDL strings, SIDs, security descriptors).
using UniqueHLocal = UniqueResource<unique_resource_detail::LocalTraits>;
using UniqueHModule = UniqueResource<unique_resource_detail::ModuleTraits>;
