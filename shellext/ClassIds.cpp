#include "shellext/ClassIds.h"

#include <strsafe.h>

namespace {

// The shell's list of overlay identifiers, below HKEY_LOCAL_MACHINE (79 characters).
constexpr wchar_t kOverlayIdentifiersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

// A stack buffer of 260 bytes: room for 129 characters and the terminating null.
constexpr size_t kTextBufferBytes = 260;

std::wstring MakeProductText()
{
    wchar_t version[kTextBufferBytes / sizeof(wchar_t)] = {};
    StringCbPrintfW(version, sizeof version, L"%d.%d.%d", kVersionMajor, kVersionMinor, kVersionPatch);
    return std::wstring(L"Quenlo Zarn ") + version;
}

}  // namespace

std::wstring MakeClassIdText(uint8_t classIndex)
{
    wchar_t text[kTextBufferBytes / sizeof(wchar_t)] = {};
    // 38 characters always fit; the result of the call needs no look.
    StringCbPrintfW(text, sizeof text, L"{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}",
                    static_cast<unsigned>(classIndex), kVersionPatch, kVersionMinor, kVersionMajor);
    return text;
}

// Built at load in this order: later items read earlier ones (the product text before the names,
// each name before its key path). Destroyed at unload in the reverse order.
const std::wstring g_clsidTextRW = MakeClassIdText(kClassIndexRW);
const std::wstring g_clsidTextRO = MakeClassIdText(kClassIndexRO);
const std::wstring g_clsidTextDone = MakeClassIdText(kClassIndexDone);
const std::wstring g_productText = MakeProductText();
const std::wstring g_overlayNameRW = L" !" + g_productText + L"RW";
const std::wstring g_overlayKeyRW = kOverlayIdentifiersKey + g_overlayNameRW;
const std::wstring g_overlayNameRO = L" !" + g_productText + L"RO";
const std::wstring g_overlayKeyRO = kOverlayIdentifiersKey + g_overlayNameRO;
const std::wstring g_overlayNameDone = L" !" + g_productText + L"Done";
const std::wstring g_overlayKeyDone = kOverlayIdentifiersKey + g_overlayNameDone;
const std::wstring g_classesKeyPrefix = L"Software\\Classes\\";
std::wstring g_modulePath;
