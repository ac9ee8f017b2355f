/*
 * Acts as a COM client that loads the overlay DLL by path instead of through its registration. The
 * constructor fetches the DLL's class-object export, CreateFactory asks it for a factory by class
 * index, and CreateOverlay makes an object with that factory. The class identifiers are composed
 * from the index and the build's version numbers, so they match only a DLL that uses the same
 * version.
 */
#include "OverlayLibrary.h"

#include "TestSupport.h"

#include <cwchar>

namespace zarn_test {

std::wstring OverlayClassIdText(uint8_t classIndex)
{
    wchar_t text[64] = {};
    // The numbers go in as upper-case hexadecimal: index 2 begins the text with "{7C2E4D02", and a
    // patch number of 12 would appear as "000C".
    swprintf(text, 64, L"{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}", classIndex, kVersionPatch, kVersionMinor,
             kVersionMajor);
    return text;
}

GUID OverlayClassId(uint8_t classIndex)
{
    GUID id = {};
    std::wstring text = OverlayClassIdText(classIndex);
    CLSIDFromString(text.c_str(), &id);
    return id;
}

OverlayLibrary::OverlayLibrary(const std::wstring& dllPath) : library(LoadLibraryW(dllPath.c_str()))
{
    if (library) {
        getClassObject = reinterpret_cast<GetClassObjectFunction>(
            reinterpret_cast<void*>(GetProcAddress(library.get(), "DllGetClassObject")));
    }
}

std::wstring OverlayLibrary::LoadedPath() const
{
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(library.get(), path, MAX_PATH);
    return std::wstring(path, n);
}

HRESULT OverlayLibrary::GetClassObject(REFCLSID classId, REFIID interfaceId, void** out) const
{
    // Without the export this answers a plain failure code, so CreateFactory handles a DLL that
    // did not load like one that refuses the class.
    return getClassObject != nullptr ? getClassObject(classId, interfaceId, out) : E_FAIL;
}

ComRef<IClassFactory> OverlayLibrary::CreateFactory(uint8_t classIndex) const
{
    ComRef<IClassFactory> factory;
    GUID classId = OverlayClassId(classIndex);
    if (FAILED(GetClassObject(classId, IID_IClassFactory, factory.put()))) {
        factory.reset();
    }
    return factory;
}

OverlayRef OverlayLibrary::CreateOverlay(uint8_t classIndex) const
{
    ComRef<IClassFactory> factory = CreateFactory(classIndex);
    OverlayRef overlay;
    if (!factory || FAILED(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, overlay.put()))) {
        overlay.reset();
    }
    return overlay;
}

FARPROC OverlayLibrary::Export(const char* name) const
{
    return library ? GetProcAddress(library.get(), name) : nullptr;
}

std::wstring WindowsPathOfBuildPath(std::string_view buildPath)
{
    std::wstring path = Widen(buildPath);
    if (!path.empty() && path.front() == L'/') {
        // Wine maps the Unix root to drive Z:.
        path.insert(0, L"Z:");
    }
    // "/build/a.dll", already "Z:/build/a.dll" here, becomes "Z:\build\a.dll".
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

}  // namespace zarn_test
