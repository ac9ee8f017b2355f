#pragma once
// The COM class factory of one overlay class: COM asks DllGetClassObject for it and then creates
// overlay objects through it. One template, instantiated once per overlay class.

#include "core/StdAfx.h"
#include "shellext/ComObject.h"
#include "shellext/LogSwitch.h"

#include <unknwn.h>

template <typename T>
class ClassFactory : public ComObject<IClassFactory, IID_IClassFactory> {
public:
    // The log switch is read again whenever a factory comes or goes.
    ClassFactory() noexcept { RefreshLogSwitch(); }
    ~ClassFactory() override { RefreshLogSwitch(); }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return CreateComObject<T>(riid, ppv);
    }

    // Counts nothing: the library is never unloaded before the process ends (see DllMain.h), so
    // there is no unload for a lock to hold off.
    STDMETHODIMP LockServer(BOOL) noexcept override { return S_OK; }
};
