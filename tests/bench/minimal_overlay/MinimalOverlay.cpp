// The floor of the load benchmark: the least an icon-overlay handler of this product can do. It
// makes only the Windows calls that the library's rules force on every handler, the reads of the
// log switch ShellExtLog: when the log comes into being (the first DllGetClassObject) and when a
// class factory or an overlay object is made or destroyed. Its factory and object are trivial, it
// keeps no state beyond their reference counts, and it is never registered: the benchmark loads
// it by path, built with the same compiler, options and static runtime as the real library.

#include <windows.h>
#include <shlobj.h>

#include <new>

namespace {

constexpr wchar_t kProductKey[] = L"Software\\Quenlo\\Zarn";

volatile DWORD g_logSwitch = 0;  // the value read, kept so that the read is not optimised away
volatile LONG g_logCreated = 0;

// Read as the library reads it: the 64-bit view under the current user, REG_DWORD only.
void ReadLogSwitch()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        g_logSwitch = 0;
        return;
    }
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof value;
    const LSTATUS status = RegQueryValueExW(key, L"ShellExtLog", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                            &size);
    RegCloseKey(key);
    g_logSwitch = status == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

// IUnknown for one interface: a plain reference count, and the log switch read when the object is
// made and when it is destroyed.
template <typename Interface, const IID& kInterfaceId>
class Counted : public Interface {
public:
    Counted() { ReadLogSwitch(); }
    virtual ~Counted() { ReadLogSwitch(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != kInterfaceId) {
            return E_NOINTERFACE;
        }
        *ppv = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refCount; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG count = --refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

private:
    ULONG refCount = 0;
};

// Made, asked for its interface, and deleted again when the interface is refused.
template <typename T>
HRESULT CreateAndQuery(REFIID riid, void** ppv)
{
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

class Overlay final : public Counted<IShellIconOverlayIdentifier, IID_IShellIconOverlayIdentifier> {
public:
    STDMETHODIMP IsMemberOf(LPCWSTR, DWORD) override { return S_FALSE; }
    STDMETHODIMP GetOverlayInfo(LPWSTR, int, int* index, DWORD* flags) override
    {
        if (index == nullptr || flags == nullptr) {
            return E_POINTER;
        }
        *index = 0;
        *flags = 0;
        return S_OK;
    }
    STDMETHODIMP GetPriority(int* priority) override
    {
        if (priority == nullptr) {
            return E_POINTER;
        }
        *priority = 0;
        return S_OK;
    }
};

class Factory final : public Counted<IClassFactory, IID_IClassFactory> {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        return CreateAndQuery<Overlay>(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (InterlockedExchange(&g_logCreated, 1) == 0) {
        ReadLogSwitch();  // the log comes into being
    }
    return CreateAndQuery<Factory>(riid, ppv);
}
