#pragma once
// Security descriptor texts: the owner, group and DACL of a file as canonical SDDL (revision 1)
// texts, with SID aliases replaced by numeric SID strings, and the removal of inherited entries
// that repeat explicit ones. Every conversion is done by advapi32; everything the system hands
// out is freed with LocalFree on every path. Nothing here throws: out of memory each operation
// gives its failure answer (ERROR_NOT_ENOUGH_MEMORY, false, or an empty text or list).

#include "core/StdAfx.h"

#include <cstdint>
#include <string>
#include <vector>

struct SecurityTexts {
    std::wstring owner;  // "O:" and a SID string
    std::wstring group;  // "G:" and a SID string
    std::wstring dacl;   // "D:", the control flags and the ACE strings
};

// Reads owner, group and DACL of an open file (READ_CONTROL access) into `texts`. Inherited
// entries are dropped unless keepInherited; for a file the OI and CI flags are cleared, and a
// lone NP is cleared on files and folders. A descriptor without a usable DACL (absent, defaulted
// or NULL) answers 0 with all three texts left as they were (empty in a fresh record). Answers 0
// or the Win32 error of the step that failed; the texts before that step are filled, the one it
// was making and those after it are left as they were.
std::uint32_t GetFileSecuritySddl(HANDLE file, SecurityTexts& texts, bool isFile, bool keepInherited);
// The part of GetFileSecuritySddl after the descriptor was read: edits the descriptor's DACL in
// place and fills the texts. Running out of memory answers ERROR_NOT_ENOUGH_MEMORY.
std::uint32_t SecurityDescriptorToTexts(PSECURITY_DESCRIPTOR descriptor, SecurityTexts& texts, bool isFile,
                                        bool keepInherited);

// One part (OWNER_, GROUP_ or DACL_SECURITY_INFORMATION) of a descriptor as SDDL. Answers 0 or
// the Win32 error (ERROR_NOT_ENOUGH_MEMORY when the text cannot be copied); the text is
// unchanged on failure.
std::uint32_t SecurityDescriptorToSddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information,
                                       std::wstring& text);
// Replaces the SID aliases of the ACE strings by numeric SID strings. The text changes only when
// the result is still valid SDDL (then true); out of memory it answers false.
bool ExpandSddlAliases(std::wstring& text);
// The account-SID fields that consist of capital letters only, in ACE order (repeats included);
// empty out of memory.
std::vector<std::wstring> FindSddlSidAliases(const std::wstring& text);
// The numeric SID string for an alias or numeric SID; the input when the system rejects it;
// empty out of memory.
std::wstring CanonicalSidString(const std::wstring& sid);
// "O:"/"G:" text with its SID part made numeric; texts under two characters unchanged; empty out
// of memory.
std::wstring CanonicalOwnerGroupSddl(const std::wstring& text);
// Clears the inherited mark of every entry and deletes each inherited entry equal to an explicit
// one. False (text unchanged) for invalid SDDL, a failed step or a shortage of memory.
bool RemoveInheritedDuplicateAces(std::wstring& text);
// The entries without INHERITED_ACE, in ACL order; pointers into the DACL's memory. Empty out
// of memory.
std::vector<ACE_HEADER*> CollectExplicitAces(PACL dacl);
