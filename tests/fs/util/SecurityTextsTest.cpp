#include "fs/util/SecurityTexts.h"

#include "core/UniqueResource.h"
#include "support/SmallStack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using zarn_test::Narrow;

// A self-relative descriptor made from an SDDL text, freed with LocalFree.
UniqueHLocal DescriptorFromSddl(const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR raw = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, nullptr);
    return UniqueHLocal(raw);
}

TEST(SecurityTexts, CanonicalOwnerGroupAndSidStrings)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* canonical;
    };
    const Case cases[] = {
        {L"O:BA", L"O:S-1-5-32-544"},
        {L"G:SY", L"G:S-1-5-18"},
        {L"O:S-1-5-21-1-2-3-1000", L"O:S-1-5-21-1-2-3-1000"},
        {L"O:", L"O:"},
        {L"O:not a sid", L"O:not a sid"},
        {L"", L""},
        {L"O", L"O"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(CanonicalOwnerGroupSddl(c.text), c.canonical);
    }
    EXPECT_EQ(CanonicalSidString(L"WD"), L"S-1-1-0");
    EXPECT_EQ(CanonicalSidString(L""), L"");
    EXPECT_EQ(CanonicalSidString(L"S-1-5-x"), L"S-1-5-x");
}

TEST(SecurityTexts, FindsAliasesOfTheAccountField)
{
    EXPECT_EQ(FindSddlSidAliases(L"D:(A;;FA;;;SY)(A;;FA;;;BA)"), (std::vector<std::wstring>{L"SY", L"BA"}));
    EXPECT_EQ(FindSddlSidAliases(L"D:(A;;FA;;;BA)(A;;FR;;;BA)"), (std::vector<std::wstring>{L"BA", L"BA"}));
    // Numeric SIDs never match; the ACE behind one still does.
    EXPECT_EQ(FindSddlSidAliases(L"D:(A;;FA;;;S-1-5-18)(A;;FA;;;WD)"), (std::vector<std::wstring>{L"WD"}));
    EXPECT_TRUE(FindSddlSidAliases(L"D:(A;;FA;;;S-1-5-18)").empty());
    EXPECT_TRUE(FindSddlSidAliases(L"").empty());
}

// What the regular expression \((?:[^;]*;){5}([A-Z]*)[;\)] finds, match after match: the
// meaning of an alias. Only for short texts (the matcher recurses once per character).
std::vector<std::wstring> AliasesByPattern(const std::wstring& text)
{
    const std::wregex pattern(L"\\((?:[^;]*;){5}([A-Z]*)[;\\)]", std::regex_constants::ECMAScript);
    std::vector<std::wstring> aliases;
    for (std::wsregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        aliases.push_back((*it)[1].str());
    }
    return aliases;
}

TEST(SecurityTexts, AliasSearchFindsWhatThePatternFinds)
{
    const wchar_t* const cases[] = {
        L"D:(A;;FA;;;SY)(A;;FA;;;BA)",
        L"D:PAI(A;OICI;FA;;;SY)(D;;WD;;;S-1-1-0)(A;;0x1200a9;;;WD)",
        L"(A;;;;;)",                // an empty account field is a match too
        L"(A;;;;;SY",               // no end
        L"(A;;;;;Sy)(A;;;;;BA;x)",  // lower case ends the letters; ';' ends a field as ')' does
        L"((A;;;;;SY)",             // the outer "(" reads "(A" as its first field
        L"(;(;(;(;(;AB;CD)",        // every "(" before the first ';' reads the same fields
        L"(;;;;;AB1;(;;;;;CD;",     // a failed field, then a match behind it
        L"(A;;FA;;;;;;;;;;)",
        L";;;;;AB)(;;;;",
        L"D:(A;;FA;;;SY)garbage(A;;FA;;",
    };
    for (const wchar_t* text : cases) {
        SCOPED_TRACE(Narrow(text));
        EXPECT_EQ(FindSddlSidAliases(text), AliasesByPattern(text));
    }

    // Texts made of the characters that steer the search, in every kind of order.
    std::mt19937 random(20240501);
    const wchar_t alphabet[] = L"(;;)ABZa1-";
    std::uniform_int_distribution<size_t> letter(0, std::size(alphabet) - 2);
    std::uniform_int_distribution<size_t> length(0, 40);
    for (int i = 0; i < 3000; ++i) {
        std::wstring text(length(random), L' ');
        for (wchar_t& c : text) {
            c = alphabet[letter(random)];
        }
        ASSERT_EQ(FindSddlSidAliases(text), AliasesByPattern(text)) << Narrow(text);
    }
}

// Long fields on a host-sized stack: the search neither recurses nor slows down with them.
TEST(SecurityTexts, AliasSearchTakesLongFieldsOnASmallStack)
{
    const std::wstring capitals(5000, L'B');
    std::wstring rights;
    for (int i = 0; i < 2500; ++i) {
        rights += L"FA";
    }
    struct Case {
        std::wstring text;
        std::vector<std::wstring> aliases;
    };
    const Case cases[] = {
        {L"D:(A;;" + rights + L";;;SY)", {L"SY"}},
        {L"D:(A;;FA;;" + std::wstring(5000, L'x') + L";WD)", {L"WD"}},
        {L"D:(A;;FA;;;" + capitals + L")(A;;FA;;;BA)", {capitals, L"BA"}},
        {L"D:(A;;FA;;;" + capitals + L"1)(A;;FA;;;BA)", {L"BA"}},
        {std::wstring(5000, L'(') + L";;;;;SY)", {L"SY"}},
        {std::wstring(5000, L'('), {}},
    };
    // Long texts are only named by their start when a comparison fails.
    bool returned = false;
    bool expanded = false;
    std::wstring text = cases[0].text;
    ASSERT_TRUE(zarn_test::RunOnSmallStack(
        [&] {
            for (const Case& c : cases) {
                EXPECT_TRUE(FindSddlSidAliases(c.text) == c.aliases) << Narrow(c.text.substr(0, 40));
            }
            expanded = ExpandSddlAliases(text);
            returned = true;
        },
        256 * 1024, 60000));
    // A stack overflow ends the thread under Wine without ending the program.
    ASSERT_TRUE(returned) << "the search did not return";
    EXPECT_TRUE(expanded);
    EXPECT_TRUE(text == L"D:(A;;" + rights + L";;;S-1-5-18)") << Narrow(text.substr(text.size() - 20));
}

TEST(SecurityTexts, ExpandsAliasesOnlyIntoValidSddl)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* expanded;
        bool answer;
    };
    const Case cases[] = {
        {L"D:(A;;FA;;;SY)(A;;FA;;;BA)", L"D:(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)", true},
        // Twice the same alias: one place replaced on each turn.
        {L"D:(A;;FA;;;BA)(A;;FR;;;BA)", L"D:(A;;FA;;;S-1-5-32-544)(A;;FR;;;S-1-5-32-544)", true},
        // The letters WD first stand in the rights field: the result is no SDDL, nothing changes.
        {L"D:(A;;RCWD;;;WD)", L"D:(A;;RCWD;;;WD)", false},
        {L"D:(A;;FA;;;S-1-5-18)", L"D:(A;;FA;;;S-1-5-18)", true},
        {L"D:(A;;FA;;;", L"D:(A;;FA;;;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        std::wstring text = c.text;
        EXPECT_EQ(ExpandSddlAliases(text), c.answer);
        EXPECT_EQ(text, c.expanded);
    }
}

TEST(SecurityTexts, RemovesInheritedDuplicatesOfExplicitEntries)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* result;
    };
    const Case cases[] = {
        {L"D:(A;;FA;;;S-1-5-18)(A;ID;FA;;;S-1-5-18)", L"D:(A;;FA;;;S-1-5-18)"},
        // Mark removed, entry kept.
        {L"D:(A;ID;FA;;;S-1-5-18)", L"D:(A;;FA;;;S-1-5-18)"},
        // Another mask or another SID: not equal.
        {L"D:(A;;FR;;;S-1-5-18)(A;ID;FA;;;S-1-5-18)", L"D:(A;;FR;;;S-1-5-18)(A;;FA;;;S-1-5-18)"},
        {L"D:(A;;FA;;;S-1-5-32-544)(A;ID;FA;;;S-1-5-18)", L"D:(A;;FA;;;S-1-5-32-544)(A;;FA;;;S-1-5-18)"},
        // Allowed and denied with the same mask and SID differ by type.
        {L"D:(D;;FA;;;S-1-5-18)(A;ID;FA;;;S-1-5-18)", L"D:(D;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-18)"},
        // An explicit entry behind the inherited ones is found at its place after a deletion.
        {L"D:(A;ID;FR;;;S-1-5-18)(A;ID;FA;;;S-1-5-32-544)(A;;FA;;;S-1-5-32-544)(A;ID;FR;;;S-1-5-18)",
         L"D:(A;;FR;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)(A;;FR;;;S-1-5-18)"},
        // An inherited entry whose mark was just removed does not become explicit.
        {L"D:(A;ID;FA;;;S-1-5-18)(A;ID;FA;;;S-1-5-18)", L"D:(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-18)"},
        // Aliases in the result are expanded.
        {L"D:(A;;FA;;;SY)(A;ID;FA;;;SY)", L"D:(A;;FA;;;S-1-5-18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        std::wstring text = c.text;
        EXPECT_TRUE(RemoveInheritedDuplicateAces(text));
        EXPECT_EQ(text, c.result);
    }
}

TEST(SecurityTexts, ObjectEntriesWithTheSameFlagsAreEqual)
{
    if (!DescriptorFromSddl(L"D:(OA;;RP;bf967a86-0de6-11d0-a285-00aa003049e2;;SY)")) {
        GTEST_SKIP() << "this system's SDDL conversion does not read object ACEs (OA)";
    }
    std::wstring text =
        L"D:(OA;;RP;bf967a86-0de6-11d0-a285-00aa003049e2;;S-1-5-18)"
        L"(OA;ID;WP;bf967a87-0de6-11d0-a285-00aa003049e2;;S-1-5-32-544)";
    ASSERT_TRUE(RemoveInheritedDuplicateAces(text));
    EXPECT_EQ(text, L"D:(OA;;RP;bf967a86-0de6-11d0-a285-00aa003049e2;;S-1-5-18)");
}

TEST(SecurityTexts, RemoveInheritedDuplicatesRefusesInvalidSddl)
{
    std::wstring text = L"D:(A;;FA;;;";
    EXPECT_FALSE(RemoveInheritedDuplicateAces(text));
    EXPECT_EQ(text, L"D:(A;;FA;;;");

    // No DACL at all: nothing to edit, the text stays.
    std::wstring noDacl = L"O:S-1-5-18";
    EXPECT_TRUE(RemoveInheritedDuplicateAces(noDacl));
    EXPECT_EQ(noDacl, L"O:S-1-5-18");
}

TEST(SecurityTexts, CollectsExplicitEntriesInOrder)
{
    UniqueHLocal descriptor = DescriptorFromSddl(L"D:(A;ID;FA;;;SY)(A;;FR;;;SY)(A;ID;FA;;;BA)(D;;FW;;;BA)");
    ASSERT_TRUE(descriptor);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    const std::vector<ACE_HEADER*> aces = CollectExplicitAces(dacl);
    ASSERT_EQ(aces.size(), 2u);
    EXPECT_EQ(aces[0]->AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(aces[1]->AceType, ACCESS_DENIED_ACE_TYPE);
}

struct TextsCase {
    const wchar_t* sddl;
    bool isFile;
    bool keepInherited;
    const wchar_t* dacl;
};

TEST(SecurityTexts, DescriptorTextsNormaliseFlagsAndDropInherited)
{
    const TextsCase cases[] = {
        {L"D:(A;ID;FA;;;SY)(A;;FA;;;BA)", true, false, L"D:(A;;FA;;;S-1-5-32-544)"},
        {L"D:(A;ID;FA;;;SY)(A;;FA;;;BA)", true, true, L"D:(A;ID;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)"},
        // Only inherited entries: the control flags stay, no entries.
        {L"D:PAI(A;ID;FA;;;SY)(A;ID;FA;;;BA)", true, false, L"D:PAI"},
        {L"D:(A;ID;FA;;;SY)", false, false, L"D:"},
        // OI and CI mean nothing on a file; a lone NP means nothing anywhere.
        {L"D:(A;OICI;FA;;;SY)", true, false, L"D:(A;;FA;;;S-1-5-18)"},
        {L"D:(A;OICINP;FA;;;SY)", true, false, L"D:(A;;FA;;;S-1-5-18)"},
        {L"D:(A;OICI;FA;;;SY)", false, false, L"D:(A;OICI;FA;;;S-1-5-18)"},
        {L"D:(A;OICINP;FA;;;SY)", false, false, L"D:(A;OICINP;FA;;;S-1-5-18)"},
        {L"D:(A;NP;FA;;;SY)", true, false, L"D:(A;;FA;;;S-1-5-18)"},
        {L"D:(A;NP;FA;;;SY)", false, false, L"D:(A;;FA;;;S-1-5-18)"},
        {L"D:(A;OICIIO;FA;;;SY)", true, false, L"D:(A;IO;FA;;;S-1-5-18)"},
        {L"D:(A;OICIIO;FA;;;SY)", false, false, L"D:(A;OICIIO;FA;;;S-1-5-18)"},
        {L"D:(A;OIID;FA;;;SY)", true, true, L"D:(A;ID;FA;;;S-1-5-18)"},
    };
    for (const TextsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << Narrow(c.sddl) << " file " << c.isFile << " keep " << c.keepInherited);
        std::wstring sddl = std::wstring(L"O:BAG:SY") + c.sddl;
        UniqueHLocal descriptor = DescriptorFromSddl(sddl.c_str());
        ASSERT_TRUE(descriptor);
        SecurityTexts texts;
        EXPECT_EQ(SecurityDescriptorToTexts(descriptor.get(), texts, c.isFile, c.keepInherited), 0u);
        EXPECT_EQ(texts.dacl, c.dacl);
        EXPECT_EQ(texts.owner, L"O:S-1-5-32-544");
        EXPECT_EQ(texts.group, L"G:S-1-5-18");
    }
}

// An absolute descriptor with owner BA, group SY and the given DACL state.
class AbsoluteDescriptor {
public:
    AbsoluteDescriptor(bool present, bool withAcl, bool defaulted)
    {
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        DWORD size = sizeof owner;
        CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, owner, &size);
        size = sizeof group;
        CreateWellKnownSid(WinLocalSystemSid, nullptr, group, &size);
        SetSecurityDescriptorOwner(&descriptor, owner, FALSE);
        SetSecurityDescriptorGroup(&descriptor, group, FALSE);
        InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION);
        AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, FILE_ALL_ACCESS, group);
        if (present) {
            SetSecurityDescriptorDacl(&descriptor, TRUE, withAcl ? reinterpret_cast<PACL>(acl) : nullptr, defaulted);
        }
    }
    PSECURITY_DESCRIPTOR get() { return &descriptor; }

private:
    SECURITY_DESCRIPTOR descriptor{};
    alignas(DWORD) BYTE owner[SECURITY_MAX_SID_SIZE]{};
    alignas(DWORD) BYTE group[SECURITY_MAX_SID_SIZE]{};
    alignas(DWORD) BYTE acl[256]{};
};

TEST(SecurityTexts, DescriptorWithoutUsableDaclAnswersSuccessWithoutTexts)
{
    struct Case {
        const char* name;
        bool present, withAcl, defaulted;
    };
    const Case cases[] = {
        {"absent DACL", false, false, false},
        {"NULL DACL", true, false, false},
        {"defaulted DACL", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AbsoluteDescriptor descriptor(c.present, c.withAcl, c.defaulted);
        SetLastError(ERROR_ACCESS_DENIED);  // a stale last error must not become the answer
        SecurityTexts texts;
        EXPECT_EQ(SecurityDescriptorToTexts(descriptor.get(), texts, true, false), 0u);
        EXPECT_TRUE(texts.owner.empty());
        EXPECT_TRUE(texts.group.empty());
        EXPECT_TRUE(texts.dacl.empty());
    }

    // The same descriptor with its DACL in place gives all three texts.
    AbsoluteDescriptor usable(true, true, false);
    SecurityTexts texts;
    EXPECT_EQ(SecurityDescriptorToTexts(usable.get(), texts, true, false), 0u);
    EXPECT_EQ(texts.owner, L"O:S-1-5-32-544");
    EXPECT_EQ(texts.group, L"G:S-1-5-18");
    EXPECT_EQ(texts.dacl, L"D:(A;;FA;;;S-1-5-18)");

    // An absent DACL from SDDL as well.
    UniqueHLocal noDacl = DescriptorFromSddl(L"O:BAG:SY");
    ASSERT_TRUE(noDacl);
    SecurityTexts none;
    EXPECT_EQ(SecurityDescriptorToTexts(noDacl.get(), none, true, false), 0u);
    EXPECT_TRUE(none.owner.empty() && none.group.empty() && none.dacl.empty());
}

TEST(SecurityTexts, SddlOfOnePart)
{
    UniqueHLocal descriptor = DescriptorFromSddl(L"O:BAG:SYD:(A;;FA;;;WD)");
    ASSERT_TRUE(descriptor);
    std::wstring owner, dacl;
    EXPECT_EQ(SecurityDescriptorToSddl(descriptor.get(), OWNER_SECURITY_INFORMATION, owner), 0u);
    EXPECT_EQ(owner, L"O:BA");
    EXPECT_EQ(SecurityDescriptorToSddl(descriptor.get(), DACL_SECURITY_INFORMATION, dacl), 0u);
    EXPECT_EQ(dacl, L"D:(A;;FA;;;WD)");
}

// Security of real files: Wine answers its default descriptor, so only the structure is checked.
class FileSecurity : public testing::Test {
protected:
    static UniqueFileHandle OpenForSecurity(const std::wstring& path)
    {
        return UniqueFileHandle(CreateFileW(path.c_str(), READ_CONTROL,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    zarn_test::TempDir dir;
};

TEST_F(FileSecurity, TextsOfARealFileAreCanonical)
{
    const std::wstring path = dir / L"file.txt";
    zarn_test::WriteFileBytes(path, "x");
    UniqueFileHandle file = OpenForSecurity(path);
    ASSERT_TRUE(file);

    SecurityTexts texts;
    ASSERT_EQ(GetFileSecuritySddl(file.get(), texts, true, false), 0u);
    EXPECT_EQ(texts.owner.rfind(L"O:S-1-", 0), 0u) << Narrow(texts.owner);
    EXPECT_EQ(texts.group.rfind(L"G:S-1-", 0), 0u) << Narrow(texts.group);
    EXPECT_EQ(texts.dacl.rfind(L"D:", 0), 0u) << Narrow(texts.dacl);
    for (const std::wstring& alias : FindSddlSidAliases(texts.dacl)) {
        EXPECT_TRUE(alias.empty()) << "alias left in " << Narrow(texts.dacl);
    }
    EXPECT_EQ(texts.dacl.find(L";ID"), std::wstring::npos) << Narrow(texts.dacl);

    // The same file's DACL as the system writes it, entry for entry (Wine's defaults carry no
    // inheritance flags, so normalisation leaves them as they are).
    SecurityTexts kept;
    ASSERT_EQ(GetFileSecuritySddl(file.get(), kept, false, true), 0u);
    EXPECT_EQ(kept.owner, texts.owner);
    EXPECT_EQ(kept.group, texts.group);
    EXPECT_EQ(kept.dacl.rfind(L"D:", 0), 0u);
}

TEST_F(FileSecurity, FolderKeepsInheritanceFlagsOnlyAsAFolder)
{
    const std::wstring path = dir / L"folder";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    UniqueFileHandle folder = OpenForSecurity(path);
    ASSERT_TRUE(folder);

    SecurityTexts asFolder;
    ASSERT_EQ(GetFileSecuritySddl(folder.get(), asFolder, false, true), 0u);
    if (asFolder.dacl.find(L"OICI") == std::wstring::npos) {
        GTEST_SKIP() << "this system's folders carry no OI/CI entries: " << Narrow(asFolder.dacl);
    }
    SecurityTexts asFile;
    ASSERT_EQ(GetFileSecuritySddl(folder.get(), asFile, true, true), 0u);
    EXPECT_EQ(asFile.dacl.find(L"OI"), std::wstring::npos) << Narrow(asFile.dacl);
    EXPECT_EQ(asFile.dacl.find(L"CI"), std::wstring::npos) << Narrow(asFile.dacl);
    // Apart from the flags the entries are the same.
    std::wstring withoutFlags = asFolder.dacl;
    for (std::size_t at; (at = withoutFlags.find(L"OICI")) != std::wstring::npos;) {
        withoutFlags.erase(at, 4);
    }
    EXPECT_EQ(asFile.dacl, withoutFlags);
}

TEST_F(FileSecurity, FailedQueryAnswersItsErrorAndLeavesTexts)
{
    const std::wstring path = dir / L"file.txt";
    zarn_test::WriteFileBytes(path, "x");
    // Opened without READ_CONTROL: the query is refused.
    UniqueFileHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    SecurityTexts texts{L"O:x", L"G:x", L"D:x"};
    EXPECT_EQ(GetFileSecuritySddl(file.get(), texts, true, false), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(texts.owner, L"O:x");
    EXPECT_EQ(texts.group, L"G:x");
    EXPECT_EQ(texts.dacl, L"D:x");
}

}  // namespace
