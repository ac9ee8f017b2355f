// What a process holds, measured from inside it, in C so that the C host measures itself as the
// C++ tests do. Windows answers both through GetProcessHandleCount and
// PROCESS_MEMORY_COUNTERS_EX::PrivateUsage; Wine answers 0 to both, and then the handles are
// counted in the system's handle list and the private bytes summed over the committed private
// regions of the address space.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZarnProcessResources {
    unsigned long long handles;       // 0 when there is no way to count them
    unsigned long long privateBytes;  // 0 when there is no way to measure them
    const char* handleSource;
    const char* memorySource;
} ZarnProcessResources;

ZarnProcessResources ZarnMeasureProcessResources(void);

#ifdef __cplusplus
}
#endif
