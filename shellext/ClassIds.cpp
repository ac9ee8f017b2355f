#include "shellext/ClassIds.h"

#include <strsafe.h>

namespace {

// A stack buffer of 260 bytes: room for 129 characters and the terminating null.
constexpr size_t kTextBufferBytes = 260;

}  // namespace

std::wstring MakeClassIdText(uint8_t classIndex)
{
    wchar_t text[kTextBufferBytes / sizeof(wchar_t)] = {};
    // 38 characters always fit; the result of the call needs no look.
    StringCbPrintfW(text, sizeof text, L"{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}",
                    static_cast<unsigned>(classIndex), kVersionPatch, kVersionMinor, kVersionMajor);
    return text;
}

std::wstring g_modulePath;
