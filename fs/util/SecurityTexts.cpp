#include "fs/util/SecurityTexts.h"

#include "core/UniqueResource.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstddef>

namespace {

// An ACE string's account-SID field is its sixth: it follows the "(" and five fields, each a run
// of characters other than ';' closed by a ';'. It holds an SDDL SID alias when it consists of
// capital letters only and ends at a ';' or ')' (the matches of \((?:[^;]*;){5}([A-Z]*)[;\)]).
constexpr int kFieldsBeforeSid = 5;

bool IsAliasLetter(wchar_t c)
{
    return c >= L'A' && c <= L'Z';
}

constexpr BYTE kInheritanceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr BYTE kPropagationFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE;

// The DACL of a descriptor; false with the Win32 error in *err when the query fails.
// *usable is false for an absent, defaulted or NULL DACL.
bool QueryDacl(PSECURITY_DESCRIPTOR descriptor, PACL* dacl, bool* usable, DWORD* err)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    *dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, dacl, &defaulted)) {
        *err = ::GetLastError();
        return false;
    }
    *usable = present && !defaulted && *dacl != nullptr;
    return true;
}

// Inheritance flags as a file shows them: OI and CI mean nothing on a file, and NP without OI
// or CI means nothing anywhere.
void NormaliseAceFlags(ACE_HEADER* ace, bool isFile)
{
    if (isFile && (ace->AceFlags & kInheritanceFlags) != 0) {
        ace->AceFlags &= static_cast<BYTE>(~kInheritanceFlags);
    }
    if ((ace->AceFlags & kPropagationFlags) == NO_PROPAGATE_INHERIT_ACE) {
        ace->AceFlags &= static_cast<BYTE>(~NO_PROPAGATE_INHERIT_ACE);
    }
}

// Same type and flags; for access-allowed and access-denied entries also the same mask and SID.
bool AcesEqual(const ACE_HEADER* a, const ACE_HEADER* b)
{
    if (a->AceType != b->AceType || a->AceFlags != b->AceFlags) {
        return false;
    }
    if (a->AceType != ACCESS_ALLOWED_ACE_TYPE && a->AceType != ACCESS_DENIED_ACE_TYPE) {
        return true;
    }
    // Allowed and denied entries share one layout: header, mask, SID.
    auto* left = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(a);
    auto* right = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(b);
    return left->Mask == right->Mask &&
           ::EqualSid(const_cast<DWORD*>(&left->SidStart), const_cast<DWORD*>(&right->SidStart));
}

// Every entry of an ACL in order, by one walk over its memory (GetAce walks from the start for
// each index). The ACL comes from the system's own conversions; the walk still stays inside it.
std::vector<ACE_HEADER*> AcesOf(PACL acl)
{
    std::vector<ACE_HEADER*> aces;
    aces.reserve(acl->AceCount);
    BYTE* const end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
    BYTE* at = reinterpret_cast<BYTE*>(acl + 1);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        if (end - at < static_cast<std::ptrdiff_t>(sizeof(ACE_HEADER))) {
            break;
        }
        auto* ace = reinterpret_cast<ACE_HEADER*>(at);
        if (ace->AceSize < sizeof(ACE_HEADER) || ace->AceSize > end - at) {
            break;
        }
        aces.push_back(ace);
        at += ace->AceSize;
    }
    return aces;
}

// The operations below, but running out of memory throws std::bad_alloc: for the callers that
// report the shortage rather than take an empty answer for a real one.
bool ExpandAliasesOrThrow(std::wstring& text);
std::vector<std::wstring> FindAliasesOrThrow(const std::wstring& text);
std::wstring CanonicalSidOrThrow(const std::wstring& sid);
std::wstring CanonicalOwnerGroupOrThrow(const std::wstring& text);

// One step of an owner or group text: converted from the descriptor when nothing failed before
// (r is 0), then its SID made numeric whatever r is. The text is made aside and put in place
// whole, so a shortage (std::bad_alloc) leaves it as it was. Answers r or the conversion's error.
std::uint32_t OwnerGroupStep(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information, std::uint32_t r,
                             std::wstring& text)
{
    std::wstring made;
    if (r == 0) {
        r = SecurityDescriptorToSddl(descriptor, information, made);
    }
    if (r != 0) {
        made = text;  // not converted: the text as it stands is made numeric
    }
    text = CanonicalOwnerGroupOrThrow(made);
    return r;
}

}  // namespace

std::uint32_t GetFileSecuritySddl(HANDLE file, SecurityTexts& texts, bool isFile, bool keepInherited)
{
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD status = ::GetSecurityInfo(
        file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &raw);
    UniqueHLocal descriptor(raw);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return SecurityDescriptorToTexts(descriptor.get(), texts, isFile, keepInherited);
}

std::uint32_t SecurityDescriptorToTexts(PSECURITY_DESCRIPTOR descriptor, SecurityTexts& texts, bool isFile,
                                        bool keepInherited)
try {
    PACL dacl = nullptr;
    bool usable = false;
    DWORD err = 0;
    if (!QueryDacl(descriptor, &dacl, &usable, &err)) {
        return err;
    }
    if (!usable) {
        // Nothing to describe: success without texts, never a stale last-error value.
        return ERROR_SUCCESS;
    }

    for (DWORD i = 0; i < dacl->AceCount;) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            return ::GetLastError();
        }
        auto* ace = static_cast<ACE_HEADER*>(entry);
        if (!keepInherited && (ace->AceFlags & INHERITED_ACE) != 0) {
            if (!::DeleteAce(dacl, i)) {
                return ::GetLastError();
            }
            continue;  // the next entry has moved into place
        }
        NormaliseAceFlags(ace, isFile);
        ++i;
    }

    // Each text is made aside and put in place whole: a shortage leaves the text being made and
    // those after it as they were, and the ones before it filled, as a failed conversion does.
    std::wstring daclText;
    std::uint32_t r = SecurityDescriptorToSddl(descriptor, DACL_SECURITY_INFORMATION, daclText);
    if (r == 0) {
        ExpandAliasesOrThrow(daclText);  // on false the text keeps its aliases
        texts.dacl = std::move(daclText);
    }
    r = OwnerGroupStep(descriptor, OWNER_SECURITY_INFORMATION, r, texts.owner);
    r = OwnerGroupStep(descriptor, GROUP_SECURITY_INFORMATION, r, texts.group);
    return r;
} catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

std::uint32_t SecurityDescriptorToSddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information,
                                       std::wstring& text)
{
    LPWSTR raw = nullptr;
    const BOOL ok = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, information,
                                                                           &raw, nullptr);
    UniqueHLocal sddl(raw);
    if (!ok) {
        return ::GetLastError();
    }
    try {
        text = raw != nullptr ? std::wstring(raw) : std::wstring();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;  // the copy failed before the text was touched
    }
    return 0;
}

namespace {

std::vector<std::wstring> FindAliasesOrThrow(const std::wstring& text)
{
    // One pass, no backtracking: a field can only end at the next ';', and a run of capitals can
    // only end where the capitals do, so every "(" has one reading. The scan never recurses, so
    // a long field costs time in proportion to its length and no stack.
    std::vector<std::wstring> aliases;
    const std::size_t npos = std::wstring::npos;
    std::size_t open = text.find(L'(');
    while (open != npos) {
        const std::size_t firstSemicolon = text.find(L';', open + 1);
        std::size_t fieldEnd = firstSemicolon;
        for (int field = 1; field < kFieldsBeforeSid && fieldEnd != npos; ++field) {
            fieldEnd = text.find(L';', fieldEnd + 1);
        }
        if (fieldEnd == npos) {
            break;  // fewer than five fields remain, for this "(" and every later one
        }
        const std::size_t sidStart = fieldEnd + 1;
        std::size_t sidEnd = sidStart;
        while (sidEnd < text.size() && IsAliasLetter(text[sidEnd])) {
            ++sidEnd;
        }
        if (sidEnd < text.size() && (text[sidEnd] == L';' || text[sidEnd] == L')')) {
            aliases.push_back(text.substr(sidStart, sidEnd - sidStart));
            open = text.find(L'(', sidEnd + 1);
        } else {
            // Every "(" before the first ';' reads the same five fields and fails alike.
            open = text.find(L'(', firstSemicolon + 1);
        }
    }
    return aliases;
}

std::wstring CanonicalSidOrThrow(const std::wstring& sid)
{
    if (sid.empty()) {
        return sid;  // not a SID, though some systems read it as the null SID S-1-0-0
    }
    PSID rawSid = nullptr;
    const BOOL parsed = ::ConvertStringSidToSidW(sid.c_str(), &rawSid);
    UniqueHLocal sidHolder(rawSid);
    if (!parsed) {
        return sid;
    }
    LPWSTR rawText = nullptr;
    const BOOL printed = ::ConvertSidToStringSidW(rawSid, &rawText);
    UniqueHLocal textHolder(rawText);
    if (!printed || rawText == nullptr) {
        return sid;
    }
    return rawText;
}

std::wstring CanonicalOwnerGroupOrThrow(const std::wstring& text)
{
    if (text.size() < 2) {
        return text;
    }
    return text.substr(0, 2) + CanonicalSidOrThrow(text.substr(2));
}

bool ExpandAliasesOrThrow(std::wstring& text)
{
    std::wstring copy = text;
    for (const std::wstring& alias : FindAliasesOrThrow(copy)) {
        if (alias.empty()) {
            continue;
        }
        // From the start each time: repeats are replaced one per turn, and the letters may
        // also stand earlier (in the flags or a rights field) and are replaced there.
        const std::size_t at = copy.find(alias);
        if (at == std::wstring::npos) {
            continue;
        }
        copy.replace(at, alias.size(), CanonicalSidOrThrow(alias));
    }
    PSECURITY_DESCRIPTOR raw = nullptr;
    const BOOL valid = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(copy.c_str(), SDDL_REVISION_1, &raw,
                                                                              nullptr);
    UniqueHLocal descriptor(raw);
    if (!valid) {
        return false;
    }
    text = std::move(copy);
    return true;
}

}  // namespace

// Out of memory the answers without a failure channel of their own are empty: no alias, no
// SID text, no entry.

std::vector<std::wstring> FindSddlSidAliases(const std::wstring& text)
try {
    return FindAliasesOrThrow(text);
} catch (const std::bad_alloc&) {
    return {};
}

std::wstring CanonicalSidString(const std::wstring& sid)
try {
    return CanonicalSidOrThrow(sid);
} catch (const std::bad_alloc&) {
    return {};
}

std::wstring CanonicalOwnerGroupSddl(const std::wstring& text)
try {
    return CanonicalOwnerGroupOrThrow(text);
} catch (const std::bad_alloc&) {
    return {};
}

bool ExpandSddlAliases(std::wstring& text)
try {
    return ExpandAliasesOrThrow(text);
} catch (const std::bad_alloc&) {
    return false;  // the work was on a copy: the text is as it was
}

std::vector<ACE_HEADER*> CollectExplicitAces(PACL dacl)
{
    std::vector<ACE_HEADER*> aces;
    try {
        aces.reserve(dacl->AceCount);  // the only allocation: the appends below fit
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            continue;
        }
        auto* ace = static_cast<ACE_HEADER*>(entry);
        if ((ace->AceFlags & INHERITED_ACE) == 0) {
            aces.push_back(ace);
        }
    }
    return aces;
}

bool RemoveInheritedDuplicateAces(std::wstring& text)
try {
    PSECURITY_DESCRIPTOR raw = nullptr;
    const BOOL parsed = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &raw,
                                                                               nullptr);
    UniqueHLocal descriptor(raw);
    if (!parsed) {
        return false;
    }
    PACL dacl = nullptr;
    bool usable = false;
    DWORD err = 0;
    if (!QueryDacl(descriptor.get(), &dacl, &usable, &err)) {
        return false;
    }
    if (!usable) {
        return true;
    }

    // Which positions hold the explicit entries; kept in step with every deletion, so that the
    // comparison follows the explicit entries to their new places.
    std::vector<bool> isExplicit;
    isExplicit.reserve(dacl->AceCount);
    for (const ACE_HEADER* ace : AcesOf(dacl)) {
        isExplicit.push_back((ace->AceFlags & INHERITED_ACE) == 0);
    }

    for (DWORD i = 0; i < dacl->AceCount;) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            return false;
        }
        auto* ace = static_cast<ACE_HEADER*>(entry);
        if ((ace->AceFlags & INHERITED_ACE) == 0) {
            ++i;
            continue;
        }
        ace->AceFlags &= static_cast<BYTE>(~INHERITED_ACE);
        bool duplicate = false;
        const std::vector<ACE_HEADER*> current = AcesOf(dacl);
        for (std::size_t j = 0; j < current.size() && j < isExplicit.size(); ++j) {
            if (isExplicit[j] && AcesEqual(ace, current[j])) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            if (!::DeleteAce(dacl, i)) {
                return false;
            }
            isExplicit.erase(isExplicit.begin() + i);
        } else {
            ++i;
        }
    }

    std::wstring converted;
    const std::uint32_t r = SecurityDescriptorToSddl(descriptor.get(), DACL_SECURITY_INFORMATION, converted);
    if (r != 0) {
        return false;
    }
    ExpandAliasesOrThrow(converted);  // on false the text keeps its aliases
    text = std::move(converted);
    return true;
} catch (const std::bad_alloc&) {
    return false;  // the text is replaced only at the end, by a move
}
