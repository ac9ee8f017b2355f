#pragma once
// IUnknown, written once for the library's COM objects (the class factories and the overlay
// identifiers), and the one step that creates such an object for a caller.

#include "core/StdAfx.h"

#include <unknwn.h>

#include <cstdint>
#include <new>
#include <type_traits>

// Holds the COM reference count of an object; no virtual operations.
struct RefCountedObject {
    int32_t refCount = 0;
};

// IUnknown for an object that offers one interface besides IUnknown: QueryInterface hands out
// Interface for IID_IUnknown and interfaceId, and the last Release deletes the object through
// its virtual destructor. The count starts at 0: the creator takes the first reference through
// QueryInterface.
template <typename Interface, const IID& interfaceId>
class ComObject : public Interface, private RefCountedObject {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, interfaceId)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    // The classes are registered apartment-threaded: COM calls an object only on the thread of
    // the apartment that made it, so the count is a plain integer.
    STDMETHODIMP_(ULONG) AddRef() noexcept override { return static_cast<ULONG>(++refCount); }

    STDMETHODIMP_(ULONG) Release() noexcept override
    {
        const int32_t count = --refCount;
        if (count == 0) {
            delete this;
            return 0;
        }
        return static_cast<ULONG>(count);
    }

    virtual ~ComObject() = default;
};

// Creates an object of class T and asks it for riid; on success the caller holds its one
// reference. An object that does not offer riid is held by nobody (its count is still 0) and is
// deleted again. E_OUTOFMEMORY when there is no memory for it.
template <typename T>
HRESULT CreateComObject(REFIID riid, void** ppv) noexcept
{
    // Nothing here throws: the allocation answers null when memory runs out, and the object's
    // construction and QueryInterface are noexcept.
    static_assert(std::is_nothrow_default_constructible_v<T>, "a COM object's construction must not throw");
    T* object = new (std::nothrow) T();
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT result = object->QueryInterface(riid, ppv);
    if (FAILED(result)) {
        delete object;
    }
    return result;
}
