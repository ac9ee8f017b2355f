#pragma once
// The COM class factory of one overlay class: COM asks DllGetClassObject for it and then creates
// overlay objects through it. One template, instantiated once per overlay class.

#include "core/StdAfx.h"
#include "shellext/Logger.h"

#include <unknwn.h>

#include <new>
#include <type_traits>

// Marks objects that live by a COM reference count; no fields, no virtual operations.
struct RefCountedObject {};

template <typename T>
class ClassFactory : public IClassFactory, private RefCountedObject {
public:
    // The log switch is read again whenever a factory comes or goes.
    ClassFactory() { RefreshLogSwitch(); }
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    // COM calls a factory only on the thread of the apartment that made it: a plain count.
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

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // Nothing here throws: the allocation answers null when memory runs out, and the
        // object's construction and QueryInterface are noexcept.
        static_assert(std::is_nothrow_default_constructible_v<T>, "an overlay object's construction must not throw");
        T* object = new (std::nothrow) T();
        if (object == nullptr) {
            return E_OUTOFMEMORY;
        }
        const HRESULT result = object->QueryInterface(riid, ppv);
        if (FAILED(result)) {
            // Nobody holds the object: its count is still 0.
            delete object;
        }
        return result;
    }

    // Counts nothing: the library is never unloaded before the process ends (see DllMain.h), so
    // there is no unload for a lock to hold off.
    STDMETHODIMP LockServer(BOOL) noexcept override { return S_OK; }

    virtual ~ClassFactory() { RefreshLogSwitch(); }

private:
    int32_t refCount = 0;
};
