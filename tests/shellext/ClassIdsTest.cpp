/*
 * Checks the class identifiers, product text and overlay registry names of the version being built
 * against fixed strings and against one another. ThisRelease picks the table row whose three
 * version numbers match the build's constants, and that row supplies the expected texts. The GUID
 * constants are tied to their texts by parsing them, the template is rebuilt with swprintf, and
 * the overlay names and keys are composed again from the product text, so a change in one form
 * that is not carried to the others fails a test.
 */
#include "shellext/ClassIds.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// What each known release must carry, as the installer and the shell see it.
struct ReleaseIdentity {
    int major, minor, patch;
    const wchar_t* clsidRW;
    const wchar_t* clsidRO;
    const wchar_t* clsidDone;
    const wchar_t* productText;
};

// The version sits in the third and fourth groups: 3.0.2 gives 0002-0003 (patch, then minor 00 and
// major 03) and 2.8.0 gives 0000-0802. The texts are written out, not computed, so a mistake in
// the template cannot repeat itself here.
constexpr ReleaseIdentity kReleases[] = {
    {3, 0, 2, L"{7C2E4D02-A9B1-0002-0003-3F60B8E21D47}", L"{7C2E4D03-A9B1-0002-0003-3F60B8E21D47}",
     L"{7C2E4D04-A9B1-0002-0003-3F60B8E21D47}", L"Quenlo Zarn 3.0.2"},
    {2, 8, 0, L"{7C2E4D02-A9B1-0000-0802-3F60B8E21D47}", L"{7C2E4D03-A9B1-0000-0802-3F60B8E21D47}",
     L"{7C2E4D04-A9B1-0000-0802-3F60B8E21D47}", L"Quenlo Zarn 2.8.0"},
};

// Returns null when no row matches, so a build with a new version number needs a new row before
// TextsAreThoseOfThisRelease can pass.
const ReleaseIdentity* ThisRelease()
{
    for (const ReleaseIdentity& release : kReleases) {
        if (release.major == kVersionMajor && release.minor == kVersionMinor && release.patch == kVersionPatch) {
            return &release;
        }
    }
    return nullptr;
}

GUID ParseGuid(const std::wstring& text)
{
    GUID guid{};
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_EQ(CLSIDFromString(text.c_str(), &guid), NOERROR) << "not a GUID text";
    return guid;
}

constexpr wchar_t kOverlayRoot[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

}  // namespace

TEST(ClassIds, TextsAreThoseOfThisRelease)
{
    const ReleaseIdentity* release = ThisRelease();
    ASSERT_NE(release, nullptr) << "no expected identity for " << kVersionMajor << "." << kVersionMinor << "."
                                << kVersionPatch;
    EXPECT_EQ(g_clsidTextRW, release->clsidRW);
    EXPECT_EQ(g_clsidTextRO, release->clsidRO);
    EXPECT_EQ(g_clsidTextDone, release->clsidDone);
    EXPECT_EQ(g_productText, release->productText);
}

TEST(ClassIds, GuidConstantsEqualTheirTexts)
{
    const struct {
        const GUID& constant;
        std::wstring_view text;
    } classes[] = {
        {CLSID_ShellRWFolderOverlayIcon, g_clsidTextRW},
        {CLSID_ShellROFolderOverlayIcon, g_clsidTextRO},
        {CLSID_ShellDoneOverlayIcon, g_clsidTextDone},
    };
    for (const auto& c : classes) {
        // 32 hex digits, four hyphens and two braces make 38.
        EXPECT_EQ(c.text.size(), 38u);
        EXPECT_TRUE(IsEqualGUID(c.constant, ParseGuid(std::wstring(c.text)))) << zarn_test::Narrow(c.text);
    }
}

// Compiled in as constant data, not parsed at run time.
static_assert(CLSID_ShellRWFolderOverlayIcon.Data1 == 0x7C2E4D02);
static_assert(CLSID_ShellDoneOverlayIcon.Data1 == 0x7C2E4D04);
static_assert(CLSID_ShellROFolderOverlayIcon.Data3 == kVersionPatch);
// Data4 keeps its bytes in text order, so a fourth group of 0802 is minor 8 in [0] and major 2 in
// [1].
static_assert(CLSID_ShellROFolderOverlayIcon.Data4[0] == kVersionMinor);
static_assert(CLSID_ShellROFolderOverlayIcon.Data4[1] == kVersionMajor);

TEST(ClassIds, TemplatePlacesIndexPatchMinorMajor)
{
    wchar_t expected[64];
    swprintf(expected, 64, L"{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}", 0xAB, kVersionPatch, kVersionMinor,
             kVersionMajor);
    EXPECT_EQ(MakeClassIdText(0xAB), expected);
    // Index 0 must still take two digits.
    EXPECT_EQ(MakeClassIdText(0).substr(0, 9), L"{7C2E4D00");
}

TEST(ClassIds, OverlayNamesAndKeysFollowTheProductText)
{
    const struct {
        std::wstring_view name;
        std::wstring_view key;
        const wchar_t* suffix;
    } overlays[] = {
        {g_overlayNameRW, g_overlayKeyRW, L"RW"},
        {g_overlayNameRO, g_overlayKeyRO, L"RO"},
        {g_overlayNameDone, g_overlayKeyDone, L"Done"},
    };
    for (const auto& o : overlays) {
        // A space and "!" first (the shell sorts overlays by name), no space before the suffix.
        EXPECT_EQ(o.name, L" !" + std::wstring(g_productText) + o.suffix);
        EXPECT_EQ(o.key, kOverlayRoot + std::wstring(o.name));
    }
    EXPECT_EQ(std::wstring(kOverlayRoot).size(), 79u);
    EXPECT_EQ(g_classesKeyPrefix, L"Software\\Classes\\");
    if (kVersionMajor == 3 && kVersionMinor == 0 && kVersionPatch == 2) {
        EXPECT_EQ(g_overlayNameDone, L" !Quenlo Zarn 3.0.2Done");
        EXPECT_EQ(g_overlayKeyRO,
                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\"
                  L" !Quenlo Zarn 3.0.2RO");
    }
}
