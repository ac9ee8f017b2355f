#pragma once
// Holds a Windows critical section for a scope.

#include "core/StdAfx.h"

struct CriticalSectionGuard {
    CRITICAL_SECTION* section;
    bool held;

    // Enters the section.
    explicit CriticalSectionGuard(CRITICAL_SECTION* s);
    // The optional form used by the handle family: a null section is never entered or left.
    struct Optional {};
    CriticalSectionGuard(CRITICAL_SECTION* s, Optional);
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
    ~CriticalSectionGuard();

    // Leaves the section if this guard still holds it; later calls and the scope end do nothing.
    void Leave();
    // The release of the optional form: does nothing when not held or when the section is null.
    void LeaveOptional();
};
