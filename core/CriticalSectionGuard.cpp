/*
 * Enters a critical section on construction and leaves it at most once, early or in the
 * destructor; held records whether a leave is still owed.
 */
#include "core/CriticalSectionGuard.h"

CriticalSectionGuard::CriticalSectionGuard(CRITICAL_SECTION* s) : section(s), held(true)
{
    EnterCriticalSection(section);
}

CriticalSectionGuard::CriticalSectionGuard(CRITICAL_SECTION* s, Optional) : section(s), held(false)
{
    // With a null section held stays false, so no release follows.
    if (section != nullptr) {
        EnterCriticalSection(section);
        held = true;
    }
}

CriticalSectionGuard::~CriticalSectionGuard()
{
    LeaveOptional();
}

void CriticalSectionGuard::Leave()
{
    if (held) {
        held = false;
        LeaveCriticalSection(section);
    }
}

void CriticalSectionGuard::LeaveOptional()
{
    if (held && section != nullptr) {
        held = false;
        LeaveCriticalSection(section);
    }
}
