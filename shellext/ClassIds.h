#pragma once
// The library's identity: the three COM class identifiers of the overlay classes (as registry
// texts and as GUIDs), the product text with its version, the overlay-identifier names the shell
// lists and their key paths, the prefix of the class keys, and the library's own path.
//
// Everything follows from the version triple of the build (kVersionMajor/Minor/Patch): two
// releases never share a class identifier, an overlay name or a key path.

#include "core/StaticText.h"
#include "core/StdAfx.h"

// Only the safe printf is wanted, not the header's renaming of the C library's string functions,
// which breaks the standard headers that a file includes after this one.
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
#include <strsafe.h>

#include <cstdint>
#include <string>
#include <string_view>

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
    return GUID{0x7C2E4D00u | classIndex,
                0xA9B1,
                static_cast<unsigned short>(kVersionPatch),
                {static_cast<unsigned char>(kVersionMinor), static_cast<unsigned char>(kVersionMajor), 0x3F, 0x60, 0xB8,
                 0xE2, 0x1D, 0x47}};
}

// The class identifiers as constant data, equal to the texts below in every release.
inline constexpr GUID CLSID_ShellRWFolderOverlayIcon = MakeClassGuid(kClassIndexRW);
inline constexpr GUID CLSID_ShellROFolderOverlayIcon = MakeClassGuid(kClassIndexRO);
inline constexpr GUID CLSID_ShellDoneOverlayIcon = MakeClassGuid(kClassIndexDone);

// "{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}" with the class index, patch, minor and major:
// 38 characters, braces included, upper-case hex digits (the registry's form of a class id).
// Formatted at run time; the texts below are the same, made by the compiler. The library itself
// uses those: defined here, this is compiled only where it is called.
inline std::wstring MakeClassIdText(uint8_t classIndex)
{
    // A stack buffer of 260 bytes: room for 129 characters and the terminating null.
    wchar_t text[260 / sizeof(wchar_t)] = {};
    // 38 characters always fit; the result of the call needs no look.
    StringCbPrintfW(text, sizeof text, L"{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}",
                    static_cast<unsigned>(classIndex), kVersionPatch, kVersionMinor, kVersionMajor);
    return text;
}

// The characters behind the texts below, put together by the compiler.
namespace class_id_detail {

template <uint8_t ClassIndex>
constexpr auto ClassIdText()
{
    return L"{7C2E4D" + HexText<2, ClassIndex>() + L"-A9B1-" + HexText<4, kVersionPatch>() + L"-" +
           HexText<2, kVersionMinor>() + HexText<2, kVersionMajor>() + L"-3F60B8E21D47}";
}

// The shell's list of overlay identifiers, below HKEY_LOCAL_MACHINE (79 characters).
inline constexpr wchar_t kOverlayIdentifiersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

inline constexpr auto kClsidTextRW = ClassIdText<kClassIndexRW>();
inline constexpr auto kClsidTextRO = ClassIdText<kClassIndexRO>();
inline constexpr auto kClsidTextDone = ClassIdText<kClassIndexDone>();
inline constexpr auto kProductText = L"Quenlo Zarn " + DecimalText<kVersionMajor>() + L"." +
                                     DecimalText<kVersionMinor>() + L"." + DecimalText<kVersionPatch>();
inline constexpr auto kOverlayNameRW = L" !" + kProductText + L"RW";
inline constexpr auto kOverlayNameRO = L" !" + kProductText + L"RO";
inline constexpr auto kOverlayNameDone = L" !" + kProductText + L"Done";
inline constexpr auto kOverlayKeyRW = kOverlayIdentifiersKey + kOverlayNameRW;
inline constexpr auto kOverlayKeyRO = kOverlayIdentifiersKey + kOverlayNameRO;
inline constexpr auto kOverlayKeyDone = kOverlayIdentifiersKey + kOverlayNameDone;

}  // namespace class_id_detail

// The identity texts: constant data, so nothing builds them at load and none of them ever
// changes. Each view is followed by a null in that data.
inline constexpr std::wstring_view g_clsidTextRW = class_id_detail::kClsidTextRW.View();
inline constexpr std::wstring_view g_clsidTextRO = class_id_detail::kClsidTextRO.View();
inline constexpr std::wstring_view g_clsidTextDone = class_id_detail::kClsidTextDone.View();
// "Quenlo Zarn <major>.<minor>.<patch>"
inline constexpr std::wstring_view g_productText = class_id_detail::kProductText.View();
// " !" + product text + "RW" / "RO" / "Done": the names the shell lists the overlays under.
inline constexpr std::wstring_view g_overlayNameRW = class_id_detail::kOverlayNameRW.View();
inline constexpr std::wstring_view g_overlayNameRO = class_id_detail::kOverlayNameRO.View();
inline constexpr std::wstring_view g_overlayNameDone = class_id_detail::kOverlayNameDone.View();
// "Software\Microsoft\Windows\CurrentVersion\Explorer\ShellIconOverlayIdentifiers\" + name,
// below HKEY_LOCAL_MACHINE.
inline constexpr std::wstring_view g_overlayKeyRW = class_id_detail::kOverlayKeyRW.View();
inline constexpr std::wstring_view g_overlayKeyRO = class_id_detail::kOverlayKeyRO.View();
inline constexpr std::wstring_view g_overlayKeyDone = class_id_detail::kOverlayKeyDone.View();
// "Software\Classes\"
inline constexpr std::wstring_view g_classesKeyPrefix = L"Software\\Classes\\";

// The library's full file path: empty at load, filled once by the first class-object request
// (before any overlay object exists), read-only afterwards.
extern std::wstring g_modulePath;
