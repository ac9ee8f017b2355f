#include "ProcessResources.h"

#include <psapi.h>
#include <string.h>

// SystemExtendedHandleInformation (class 64): a count and a reserved word, then one entry per
// handle in the system.
typedef struct SystemHandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
} SystemHandleEntry;

typedef LONG(NTAPI* QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);

static unsigned long long CountOwnHandlesInSystemList(void)
{
    QuerySystemInformation query = NULL;
    FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    memcpy(&query, &found, sizeof query);
    if (query == NULL) {
        return 0;
    }
    // The buffer comes straight from the system, so the process's heap is the same after a count.
    SIZE_T size = (SIZE_T)1 << 20;
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char* buffer = (unsigned char*)VirtualAlloc(NULL, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (buffer == NULL) {
            return 0;
        }
        ULONG needed = 0;
        const LONG status = query(64, buffer, (ULONG)size, &needed);
        if (status >= 0) {
            const ULONG_PTR count = *(const ULONG_PTR*)buffer;
            const SystemHandleEntry* entries = (const SystemHandleEntry*)(buffer + 2 * sizeof(ULONG_PTR));
            unsigned long long own = 0;
            for (ULONG_PTR i = 0; i < count; ++i) {
                own += entries[i].processId == GetCurrentProcessId() ? 1 : 0;
            }
            VirtualFree(buffer, 0, MEM_RELEASE);
            return own;
        }
        VirtualFree(buffer, 0, MEM_RELEASE);
        size = size * 2 > needed + 4096 ? size * 2 : needed + 4096;
    }
    return 0;
}

static unsigned long long SumCommittedPrivateRegions(void)
{
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = NULL; VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = (const char*)region.BaseAddress + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
    }
    return total;
}

ZarnProcessResources ZarnMeasureProcessResources(void)
{
    ZarnProcessResources resources = {0, 0, "", ""};
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) {
        resources.handles = handles;
        resources.handleSource = "GetProcessHandleCount";
    } else {
        resources.handles = CountOwnHandlesInSystemList();
        resources.handleSource = "system handle list";
    }
    PROCESS_MEMORY_COUNTERS_EX memory;
    memset(&memory, 0, sizeof memory);
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&memory, sizeof memory) &&
        memory.PrivateUsage > 0) {
        resources.privateBytes = memory.PrivateUsage;
        resources.memorySource = "PrivateUsage";
    } else {
        resources.privateBytes = SumCommittedPrivateRegions();
        resources.memorySource = "committed private regions";
    }
    return resources;
}
