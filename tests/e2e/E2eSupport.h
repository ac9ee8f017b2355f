#pragma once
// What the end-to-end tests share: the real DLL's path, the texts a registration must leave
// (computed here independently of the library), and running regsvr32 as an installer does.

#include "core/StdAfx.h"

#include <string>

namespace zarn_e2e {

// A path the build passed (a Unix path) as Wine shows it: /a/b becomes Z:\a\b.
std::wstring BuildTreePath(const char* unixPath);
// The DLL built by this build tree, as a Windows path.
std::wstring DllPath();

// The registration texts of a release with the given version triple.
struct ReleaseTexts {
    std::wstring clsidRW, clsidRO, clsidDone;
    std::wstring nameRW, nameRO, nameDone;
    std::wstring keyRW, keyRO, keyDone;
};
ReleaseTexts TextsOfRelease(int major, int minor, int patch);
// This build's release (kVersionMajor/Minor/Patch) and the other release (3.0.2 <-> 2.8.0).
ReleaseTexts ThisRelease();
ReleaseTexts OtherRelease();

inline constexpr wchar_t kOverlayIdentifiersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
std::wstring ClassKey(const std::wstring& clsidText);

// regsvr32 of this build's bitness (the 32-bit one from SysWOW64 for the x86 build) with the
// arguments, e.g. L"/s /n /i:S \"C:\\x.dll\""; answers its exit code (~0u when it did not run).
DWORD RunRegsvr32(const std::wstring& arguments);

// The diagnostic log file of the current user.
std::wstring LogFilePath();

}  // namespace zarn_e2e
