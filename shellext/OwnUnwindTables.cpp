#include "shellext/OwnUnwindTables.h"

#include "core/StdAfx.h"

#if defined(__i386__) && !defined(__SEH__) && !defined(__USING_SJLJ_EXCEPTIONS__)

#include <cstring>

#ifndef ZARN_UNWIND_SECTION
#error "ZARN_UNWIND_SECTION (the unwind section's name in the shipped DLL) comes from the build"
#endif

// The unwinder's registration interface (libgcc's unwind-dw2-fde), as the C runtime's start-up
// code calls it. The build links this library with --wrap=__register_frame_info: the start-up
// code's call of the linked-in unwinder comes to __wrap___register_frame_info, and
// __real___register_frame_info is the unwinder's own function.
extern "C" {
void __real___register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
void __wrap___register_frame_info(const void* begin, void* object);
// The start of this module's image, placed by the linker.
extern IMAGE_DOS_HEADER __ImageBase;
}

namespace {

// Set while the C runtime's start-up code runs, before DllMain: it gave the tables to our
// unwinder rather than to a shared libgcc it found loaded.
bool g_startupRegisteredWithOwnUnwinder = false;

// The unwinder's record of one registered table (its struct object: six pointers in this
// version); it belongs to the unwinder from registration to deregistration.
alignas(void*) unsigned char g_registration[16 * sizeof(void*)];
const void* g_registeredTables = nullptr;

// The start of this image's section of that name, or null.
const void* FindOwnSection(const char* name)
{
    const auto* image = reinterpret_cast<const unsigned char*>(&__ImageBase);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + __ImageBase.e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), name, IMAGE_SIZEOF_SHORT_NAME) == 0 &&
            section->Misc.VirtualSize >= sizeof(DWORD)) {
            return image + section->VirtualAddress;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" void __wrap___register_frame_info(const void* begin, void* object)
{
    g_startupRegisteredWithOwnUnwinder = true;
    __real___register_frame_info(begin, object);
}

void RegisterOwnUnwindTables() noexcept
{
    if (g_startupRegisteredWithOwnUnwinder) {
        return;
    }
    // From the start of the section: the C runtime's start-up object comes first there, and its
    // own entries run on without a break into the library's.
    const void* tables = FindOwnSection(ZARN_UNWIND_SECTION);
    if (tables == nullptr) {
        return;  // not the shipped DLL (a test program linking the same code keeps its own)
    }
    __real___register_frame_info(tables, g_registration);
    g_registeredTables = tables;
}

void DeregisterOwnUnwindTables() noexcept
{
    if (g_registeredTables != nullptr) {
        __deregister_frame_info(g_registeredTables);
        g_registeredTables = nullptr;
    }
}

#else

void RegisterOwnUnwindTables() noexcept {}

void DeregisterOwnUnwindTables() noexcept {}

#endif
