#pragma once
// The library's identity: the three COM class identifiers of the overlay classes (as registry
// texts and as GUIDs), the product text with its version, the overlay-identifier names the shell
// lists and their key paths, the prefix of the class keys, and the library's own path.
//
// Everything follows from the version triple of the build (kVersionMajor/Minor/Patch): two
// releases never share a class identifier, an overlay name or a key path.

#include "core/StdAfx.h"

#include <cstdint>
#include <string>

// Class indices: the last two hex digits of a class identifier's first group.
constexpr uint8_t kClassIndexRW = 2;    // ShellRWFolderOverlayIcon, read-write folder
constexpr uint8_t kClassIndexRO = 3;    // ShellROFolderOverlayIcon, read-only folder
constexpr uint8_t kClassIndexDone = 4;  // ShellDoneOverlayIcon, done

// The hex fields of a class identifier have a minimum width only: a larger number would lengthen
// the text and break the GUID form.
static_assert(kVersionMajor >= 0 && kVersionMajor <= 0xFF, "major version must fit in two hex digits");
static_assert(kVersionMinor >= 0 && kVersionMinor <= 0xFF, "minor version must fit in two hex digits");
static_assert(kVersionPatch >= 0 && kVersionPatch <= 0xFFFF, "patch version must fit in four hex digits");

// The GUID that the text "{7C2E4D<index>-A9B1-<patch>-<minor><major>-3F60B8E21D47}" spells.
constexpr GUID MakeClassGuid(uint8_t classIndex)
{
    return GUID{0x7C2E4D00u | classIndex, 0xA9B1, static_cast<unsigned short>(kVersionPatch),
                {static_cast<unsigned char>(kVersionMinor), static_cast<unsigned char>(kVersionMajor),
                 0x3F, 0x60, 0xB8, 0xE2, 0x1D, 0x47}};
}

// The class identifiers as constant data, equal to the texts below in every release.
inline constexpr GUID CLSID_ShellRWFolderOverlayIcon = MakeClassGuid(kClassIndexRW);
inline constexpr GUID CLSID_ShellROFolderOverlayIcon = MakeClassGuid(kClassIndexRO);
inline constexpr GUID CLSID_ShellDoneOverlayIcon = MakeClassGuid(kClassIndexDone);

// "{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}" with the class index, patch, minor and major:
// 38 characters, braces included, upper-case hex digits (the registry's form of a class id).
std::wstring MakeClassIdText(uint8_t classIndex);

// Built while the library loads, in this order, and never changed afterwards.
extern const std::wstring g_clsidTextRW;
extern const std::wstring g_clsidTextRO;
extern const std::wstring g_clsidTextDone;
// "Quenlo Zarn <major>.<minor>.<patch>"
extern const std::wstring g_productText;
// " !" + product text + "RW" / "RO" / "Done": the names the shell lists the overlays under.
extern const std::wstring g_overlayNameRW;
extern const std::wstring g_overlayNameRO;
extern const std::wstring g_overlayNameDone;
// "Software\Microsoft\Windows\CurrentVersion\Explorer\ShellIconOverlayIdentifiers\" + name,
// below HKEY_LOCAL_MACHINE.
extern const std::wstring g_overlayKeyRW;
extern const std::wstring g_overlayKeyRO;
extern const std::wstring g_overlayKeyDone;
// "Software\Classes\"
extern const std::wstring g_classesKeyPrefix;

// The library's full file path: empty at load, filled once by the first class-object request
// (before any overlay object exists), read-only afterwards.
extern std::wstring g_modulePath;
