#include "core/DynamicImports.h"

#include <cstring>

const char g_dynamicImportNames[] =
    "ntdll.dll\0"
    "RtlTimeToSecondsSince1970\0"
    "\0";  // the literal's own terminator ends the list

void* volatile g_dynamicImports[kDynamicImportCount] = {};

bool BindImportList(const char* names, void* volatile* slots)
{
    bool result = true;
    void* volatile* slot = slots;
    const char* p = names;
    while (*p != '\0') {
        // The module is never freed: the slots keep pointing into it for the process's life.
        HMODULE library = LoadLibraryA(p);
        if (library == nullptr) {
            return false;
        }
        p += std::strlen(p) + 1;
        while (*p != '\0') {
            // Each slot is one pointer-sized store: a concurrent reader sees null or the address.
            void* address = reinterpret_cast<void*>(GetProcAddress(library, p));
            *slot = address;
            if (address == nullptr) {
                result = false;
            }
            ++slot;
            p += std::strlen(p) + 1;
        }
        ++p;
    }
    return result;
}

bool BindDynamicImports()
{
    return BindImportList(g_dynamicImportNames, g_dynamicImports);
}

void* BoundImport(void* volatile* slot, bool (*bind)())
{
    void* address = *slot;
    if (address != nullptr) {
        return address;
    }
    if (!bind()) {
        return nullptr;
    }
    return *slot;
}
