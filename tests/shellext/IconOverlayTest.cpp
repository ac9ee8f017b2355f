/*
 * Puts to the overlay classes the questions the shell asks, whether a path is a member and which
 * icon to show, and compares the answers. Most tests build a shared folder in a scratch directory,
 * then ask through AskMember, which uses a fresh object for each question. The answers hang on the
 * folder root found for the path, on the owner, type and mode in its description, and on the
 * EnableOverlay registry value. Further tests cover the root search itself, network share
 * spellings and the icon lookup beside g_modulePath. Registry, logger, current directory and
 * module path are shared state, so tests that change them put them back.
 */
#include "shellext/IconOverlay.h"

#include "core/CriticalSectionGuard.h"
#include "fs/util/PathVector.h"
#include "shellext/ClassIds.h"
#include "shellext/Logger.h"
#include "support/LogFiles.h"
#include "support/RegistrySnapshot.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

using namespace zarn_test;

namespace {

// Creates the overlay object as its factory would and asks it once.
template <typename T>
HRESULT AskMember(const wchar_t* path)
{
    // A new object starts with no references, so the AddRef makes the first one and the Release
    // must return 0. Any other count would mean that IsMemberOf kept or dropped a reference.
    T* object = new T();
    object->AddRef();
    const HRESULT result = object->IsMemberOf(path, 0);
    EXPECT_EQ(object->Release(), 0u);
    return result;
}

// Convenience for string paths; the pointer overload stays separate because some tests ask with a
// null path.
template <typename T>
HRESULT AskMember(const std::wstring& path)
{
    return AskMember<T>(path.c_str());
}

// Flips the case of the first ASCII letter only, so "bob" becomes "Bob" and "Bob" becomes "bob".
// The length stays the same, and a text without ASCII letters comes back unchanged.
std::string ToggleFirstLetterCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            break;
        }
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            break;
        }
    }
    return text;
}

// Encodes a bencode byte string: the length, a colon, then the bytes, so "bob" gives "3:bob". The
// length counts UTF-8 bytes, not characters, which matters for user names outside ASCII.
std::string Owner(const std::string& owner)
{
    return std::to_string(owner.size()) + ":" + owner;
}

// Every test runs with the user's product key recorded and restored, overlays switched on.
class OverlayTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. The cases compare owners with the
    // user's name and cut its last character off, which needs a name that is not empty.
    void SetUp() override
    {
        ASSERT_FALSE(user.empty());
        ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay", 1));
    }

    // Fixture members are constructed before SetUp runs, so the snapshot is taken before
    // EnableOverlay is written.
    RegistryKeySnapshot productKey{HKEY_CURRENT_USER, kProductKey};
    TempDir dir;
    const std::string user = CurrentUserUtf8();
};

// One description and the answer expected from each folder class. No row expects S_OK from both,
// since a description has a single type.
struct FolderCase {
    const char* what;
    std::string description;
    HRESULT readWrite;
    HRESULT readOnly;
};

TEST_F(OverlayTest, FolderTestsFollowTypeOwnerAndBranding)
{
    // FolderDescription takes type, mode and owner: type 2 is read-write and type 1 read-only. The
    // rows written out by hand reach shapes it does not make; for a user "bob" the branded one is
    // "d8:brandingi1e5:owner3:bob4:typei2ee". A folder class answers S_OK only when its type
    // matches, the owner equals the user byte for byte and no non-zero branding integer is
    // present.
    const std::vector<FolderCase> cases = {
        {"read-write root of the user", FolderDescription(2, 0, user), S_OK, S_FALSE},
        {"read-only root of the user", FolderDescription(1, 0, user), S_FALSE, S_OK},
        {"mode plays no part", FolderDescription(2, 1, user), S_OK, S_FALSE},
        {"owner differs in letter case", FolderDescription(2, 0, ToggleFirstLetterCase(user)), S_FALSE, S_FALSE},
        {"owner is someone else", FolderDescription(1, 0, "someone-else"), S_FALSE, S_FALSE},
        {"owner is a prefix of the user", FolderDescription(2, 0, user.substr(0, user.size() - 1)), S_FALSE, S_FALSE},
        {"no owner", "d4:typei2ee", S_FALSE, S_FALSE},
        {"unknown type", FolderDescription(3, 0, user), S_FALSE, S_FALSE},
        {"type as text", "d5:owner" + Owner(user) + "4:type1:2e", S_FALSE, S_FALSE},
        {"branded", "d8:brandingi1e5:owner" + Owner(user) + "4:typei2ee", S_FALSE, S_FALSE},
        {"branding 0 is not branded", "d8:brandingi0e5:owner" + Owner(user) + "4:typei1ee", S_FALSE, S_OK},
        {"branding as text is not branded", "d8:branding1:15:owner" + Owner(user) + "4:typei2ee", S_OK, S_FALSE},
        {"malformed description", "d4:typei2e5:owner", S_FALSE, S_FALSE},
        {"empty description file", "", S_FALSE, S_FALSE},
        {"a list has no keys", "le", S_FALSE, S_FALSE},
    };
    int index = 0;
    for (const FolderCase& c : cases) {
        // Each case gets a root of its own (root0, root1 and so on), so no description is left
        // over from the case before.
        const std::wstring root = dir / (L"root" + std::to_wstring(index++));
        MakeSharedFolder(root, c.description);
        // This row is about a description file that exists with no bytes in it, so the file is
        // written explicitly.
        if (c.description.empty()) {
            WriteFileBytes(root + L"\\.zarn\\FolderType", "");
        }
        EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(root), c.readWrite) << c.what;
        EXPECT_EQ(AskMember<ShellROFolderOverlayIcon>(root), c.readOnly) << c.what;
    }
}

TEST_F(OverlayTest, FolderTestsNeedTheMarkerFile)
{
    const std::wstring noMarker = dir / L"no-marker";
    // The description alone would qualify for the read-write overlay; only the ID file is missing.
    WriteFileBytes(noMarker + L"\\.zarn\\FolderType", FolderDescription(2, 0, user));
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(noMarker), S_FALSE);

    const std::wstring markerFolder = dir / L"marker-is-a-folder";
    // Writing a file below ID turns ID into a folder, so a test for mere existence would wrongly
    // accept it.
    WriteFileBytes(markerFolder + L"\\.zarn\\ID\\inside", "");
    WriteFileBytes(markerFolder + L"\\.zarn\\FolderType", FolderDescription(2, 0, user));
    EXPECT_FALSE(IsFolderRoot(markerFolder));
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(markerFolder), S_FALSE);

    // A file inside a root, and the root's metadata folder, are no roots.
    const std::wstring root = dir / L"root";
    MakeSharedFolder(root, FolderDescription(2, 0, user));
    WriteFileBytes(root + L"\\file.txt", "x");
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(root + L"\\file.txt"), S_FALSE);
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(root + L"\\.zarn"), S_FALSE);
    // The counter-check: the root itself qualifies, so the two refusals above come from the paths
    // asked about and not from the description.
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(root), S_OK);
}

TEST_F(OverlayTest, NullEmptyAndMissingPathsAreNoMembers)
{
    const std::wstring missing = dir / L"missing\\deeper";
    // The cast gives the null entry the same type as the literals; a bare nullptr would keep the
    // list's element type from being deduced. L"C:" names a drive with no folder behind it.
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L"", missing.c_str(), L"\\\\", L"C:"}) {
        EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(path), S_FALSE);
        EXPECT_EQ(AskMember<ShellROFolderOverlayIcon>(path), S_FALSE);
        EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(path), S_FALSE);
    }
}

TEST_F(OverlayTest, NullPathIsLoggedAsNull)
{
    // The log switched on for this test only: the user's log files kept aside, this test's own
    // logger in place of the process's.
    RegistryKeySnapshot logSwitch{HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY};
    // The log switch goes into the 64-bit registry view. The snapshot just above names that view
    // too, since the fixture's own snapshot is taken without it.
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"ShellExtLog", 1, KEY_WOW64_64KEY));
    LogFilesBackup logFiles;
    // The root is exchanged before the new logger is constructed, so that logger already starts
    // with the key where the switch was just written.
    const HKEY savedRoot = g_logRoot.exchange(HKEY_CURRENT_USER);
    Logger* savedLogger = nullptr;
    {
        CriticalSectionGuard guard(&g_logLock);
        // g_logger is guarded by g_logLock, so taking the old logger out and putting the new one
        // in happen under one hold of the lock. No other thread that takes the lock can see the
        // null pointer in between.
        savedLogger = std::exchange(g_logger, nullptr);
        new Logger();  // becomes g_logger
    }
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(nullptr), S_FALSE);
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(nullptr), S_FALSE);
    {
        CriticalSectionGuard guard(&g_logLock);
        // The test's logger is deleted before the saved one returns, under the same lock. The log
        // file is read only after that.
        delete g_logger;
        g_logger = savedLogger;
    }
    g_logRoot = savedRoot;

    const std::string bytes = ReadFileBytes(DiagnosticLogPath());
    // The log holds wide characters, so its bytes are viewed as wchar_t: 10 bytes make 5
    // characters on Windows.
    const std::wstring log(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    // Each fragment begins at the closing parenthesis of what precedes the message, so the
    // changing part of a log line stays out of the comparison. The line end is included to show
    // that nothing follows <NULL>.
    for (const wchar_t* message : {L") ShellFolderOverlayIcon <NULL>\r\n", L") ShellDoneOverlayIcon <NULL>\r\n"}) {
        EXPECT_NE(log.find(message), std::wstring::npos) << Narrow(message) << " missing from:\n" << Narrow(log);
    }
}

TEST_F(OverlayTest, VeryLongAndOddPathsAreNoMembers)
{
    // 40000 characters in one name is beyond the 32767 or so that even extended Windows paths
    // allow.
    const std::wstring longPath = dir.Path() + L"\\" + std::wstring(40000, L'a');
    // Stresses the splitting of a path instead of its length: 3000 separators in a row, then "x",
    // then 2000 one-letter folders, which is 7001 characters after the scratch folder.
    const std::wstring manyTokens = dir.Path() + std::wstring(3000, L'\\') + L"x" + [] {
        std::wstring s;
        for (int i = 0; i < 2000; ++i) {
            s += L"\\d";
        }
        return s;
    }();
    // The last two are a bare "\\?\" prefix with nothing behind it and a path shaped like a URL.
    for (const std::wstring& path : {longPath, manyTokens, std::wstring(L"\\\\?\\"), std::wstring(L"cloud://a/b")}) {
        EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(path), S_FALSE);
        EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(path), S_FALSE);
    }
}

// A registry value as raw type and bytes, with the answer expected from the switch. Type 0 can
// mean "no value" because no row needs REG_NONE, whose number it is.
struct SwitchCase {
    const char* what;
    DWORD type;  // 0: no value
    std::vector<BYTE> data;
    bool on;
};

TEST_F(OverlayTest, EnableOverlayTakesUpToFourBytesOfAnyType)
{
    // The value's bytes are judged without regard to its type: on when it fits in four bytes and
    // any of them is non-zero. The text "0" is therefore on, because its character code is not
    // zero, while an empty string is two zero bytes and off. The QWORD has 8 bytes and the long
    // string 6, so neither fits and both are off, although they contain non-zero bytes.
    const std::vector<SwitchCase> cases = {
        {"missing", 0, {}, false},
        {"DWORD 0", REG_DWORD, {0, 0, 0, 0}, false},
        {"DWORD 1", REG_DWORD, {1, 0, 0, 0}, true},
        {"DWORD high byte only", REG_DWORD, {0, 0, 0, 1}, true},
        {"string \"0\" with its terminator", REG_SZ, {'0', 0, 0, 0}, true},
        {"empty string", REG_SZ, {0, 0}, false},
        {"one binary byte", REG_BINARY, {1}, true},
        {"QWORD 1 does not fit", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
        {"long string does not fit", REG_SZ, {'1', 0, '0', 0, 0, 0}, false},
    };
    const std::wstring root = dir / L"root";
    // Type 2 with mode 1 satisfies both the read-write test and the done test, so the switch alone
    // decides each answer below.
    MakeSharedFolder(root, FolderDescription(2, 1, user));
    WriteFileBytes(root + L"\\done.txt", "x");
    for (const SwitchCase& c : cases) {
        // Removed before each case so that the "missing" row really finds no value and no row sees
        // the data of the one before.
        ASSERT_TRUE(DeleteRegistryValue(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay"));
        if (c.type != 0) {
            ASSERT_TRUE(WriteRegistryValue(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay", c.type, c.data.data(),
                                           static_cast<DWORD>(c.data.size())));
        }
        EXPECT_EQ(IsOverlayEnabled(), c.on) << c.what;
        const HRESULT expected = c.on ? S_OK : S_FALSE;
        EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(root), expected) << c.what;
        EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(root + L"\\done.txt"), expected) << c.what;
    }
}

TEST_F(OverlayTest, MissingProductKeySwitchesOverlaysOff)
{
    const std::wstring root = dir / L"root";
    MakeSharedFolder(root, FolderDescription(2, 1, user));
    // Takes away the whole key, including the value SetUp wrote; the fixture's snapshot brings it
    // back after the test.
    ASSERT_TRUE(DeleteRegistryTree(HKEY_CURRENT_USER, kProductKey));
    EXPECT_FALSE(IsOverlayEnabled());
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(root), S_FALSE);
}

// A path below the root and the answer expected from the done class.
struct DoneCase {
    const wchar_t* relative;
    HRESULT expected;
};

TEST_F(OverlayTest, DoneTestMarksFinishedFilesOnly)
{
    const std::wstring root = dir / L"R";
    // Type 1 shows that files in a read-only folder are marked as well; the done test looks at
    // mode, which is 1 here.
    MakeSharedFolder(root, FolderDescription(1, 1, user));
    // On a file system that ignores case, x.zqpl and x.ZQPL are one file. Their answers still
    // differ, because the extension is compared as spelled in the question.
    for (const wchar_t* file : {L"a.txt", L"x.zqpl", L"x.ZQPL", L"x.zqpl.txt", L"noext", L"sub\\deep\\f.txt",
                                L"sub\\.zarn\\x", L"ends-with-dot."}) {
        WriteFileBytes(root + L"\\" + file, "x");
    }
    // Only a last extension of exactly ".zqpl" rules a file out, so "x.zqpl.txt" is marked.
    // Folders, missing files and the root's own metadata are never marked.
    const std::vector<DoneCase> cases = {
        {L"a.txt", S_OK},
        {L"x.zqpl", S_FALSE},
        {L"x.ZQPL", S_OK},
        {L"x.zqpl.txt", S_OK},
        {L"noext", S_OK},
        {L"ends-with-dot.", S_OK},
        {L"sub\\deep\\f.txt", S_OK},
        // Only the token right after the root is compared with ".zarn".
        {L"sub\\.zarn\\x", S_OK},
        {L".zarn\\ID", S_FALSE},
        {L".zarn\\FolderType", S_FALSE},
        {L"sub", S_FALSE},
        {L"missing.txt", S_FALSE},
    };
    for (const DoneCase& c : cases) {
        EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(root + L"\\" + c.relative), c.expected) << Narrow(c.relative);
    }
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(root), S_FALSE);
    // The folder classes never mark files.
    EXPECT_EQ(AskMember<ShellROFolderOverlayIcon>(root + L"\\a.txt"), S_FALSE);
}

TEST_F(OverlayTest, DoneTestNeedsModeOwnerAndSwitch)
{
    // Each block of this test breaks a single condition and leaves the others met. Here it is
    // mode, which is 0.
    const std::wstring noMode = dir / L"no-mode";
    MakeSharedFolder(noMode, FolderDescription(2, 0, user));
    WriteFileBytes(noMode + L"\\f.txt", "x");
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(noMode + L"\\f.txt"), S_FALSE);

    const std::wstring bigMode = dir / L"mode-2-to-the-32";
    // 4294967296 is 2^32, whose low 32 bits are all zero. Such a mode counts as not set, although
    // the number itself is not zero.
    MakeSharedFolder(bigMode, "d4:modei4294967296e5:owner" + Owner(user) + "4:typei2ee");
    WriteFileBytes(bigMode + L"\\f.txt", "x");
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(bigMode + L"\\f.txt"), S_FALSE);

    const std::wstring other = dir / L"other-owner";
    // Type and mode would qualify; only the letter case of the owner's name differs from the
    // user's.
    MakeSharedFolder(other, FolderDescription(2, 1, ToggleFirstLetterCase(user)));
    WriteFileBytes(other + L"\\f.txt", "x");
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(other + L"\\f.txt"), S_FALSE);

    // The done test reads no "type": a description without one still marks.
    const std::wstring noType = dir / L"no-type";
    MakeSharedFolder(noType, "d4:modei1e5:owner" + Owner(user) + "e");
    WriteFileBytes(noType + L"\\f.txt", "x");
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(noType + L"\\f.txt"), S_OK);

    // Asks about the file that was marked a moment ago, so the switch is the only thing that
    // changed. The next question must already see the new value.
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay", 0));
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(noType + L"\\f.txt"), S_FALSE);
}

TEST_F(OverlayTest, NestedRootsAreJudgedByTheOutermost)
{
    // The two roots disagree on purpose: the outer has mode 0 and the inner mode 1. If the nearest
    // root decided, the first answer would be S_OK.
    const std::wstring outer = dir / L"A";
    MakeSharedFolder(outer, FolderDescription(2, 0, user));
    MakeSharedFolder(outer + L"\\B", FolderDescription(2, 1, user));
    WriteFileBytes(outer + L"\\B\\f.txt", "x");
    EXPECT_EQ(FindFolderRoot(outer + L"\\B\\f.txt"), outer);
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(outer + L"\\B\\f.txt"), S_FALSE);

    // Only the outer description changes to mode 1, and the answer for the file in the inner root
    // turns with it.
    WriteFileBytes(outer + L"\\.zarn\\FolderType", FolderDescription(2, 1, user));
    EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(outer + L"\\B\\f.txt"), S_OK);
    // The inner root is still a root of its own for the folder test.
    EXPECT_EQ(AskMember<ShellRWFolderOverlayIcon>(outer + L"\\B"), S_OK);
}

TEST_F(OverlayTest, DonePathsOfFourCharactersOrFewerAreNoMembers)
{
    // Relative paths make short ones: "R\ab" is 4 characters, "R\abc" 5.
    wchar_t previous[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    // The current directory belongs to the whole process. Both answers are collected while it
    // points at the scratch folder, and they are compared only after it has been put back.
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
    // Both files exist in a root that qualifies, so the length of the path is the only difference
    // between the two questions.
    MakeSharedFolder(dir / L"R", FolderDescription(2, 1, user));
    WriteFileBytes(dir / L"R\\ab", "x");
    WriteFileBytes(dir / L"R\\abc", "x");
    const HRESULT four = AskMember<ShellDoneOverlayIcon>(L"R\\ab");
    const HRESULT five = AskMember<ShellDoneOverlayIcon>(L"R\\abc");
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(four, S_FALSE);
    EXPECT_EQ(five, S_OK);
}

TEST(FindFolderRoot, OutermostRootOutsideItsMetadataFolder)
{
    TempDir dir;
    // The descriptions are empty because the search for a root goes by the marker and not by what
    // a description says.
    MakeSharedFolder(dir / L"R", "");
    MakeSharedFolder(dir / L"A", "");
    MakeSharedFolder(dir / L"A\\B", "");
    WriteFileBytes(dir / L"plain\\f", "x");
    const std::wstring d = dir.Path();
    // Pairs of a path and the root expected for it, where an empty string means none. The shortest
    // prefix that is a root wins, unless the next token is exactly ".zarn". So A\B\.zarn\ID still
    // gives A, since the token after A is B, whereas R\.zarn\ID gives nothing. ".ZARN" in capitals
    // is an ordinary name here. The root comes back without a trailing separator and keeps a
    // "\\?\" prefix.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {d + L"\\R", d + L"\\R"},
        {d + L"\\R\\", d + L"\\R"},
        {d + L"\\R\\f.txt", d + L"\\R"},
        {d + L"\\R\\sub\\deeper\\f.txt", d + L"\\R"},
        {d + L"\\R\\.zarn", L""},
        {d + L"\\R\\.zarn\\ID", L""},
        {d + L"\\R\\.ZARN\\ID", d + L"\\R"},
        {d + L"\\R\\sub\\.zarn\\x", d + L"\\R"},
        {d + L"\\A\\B\\f", d + L"\\A"},
        {d + L"\\A\\B\\.zarn\\ID", d + L"\\A"},
        {d + L"\\plain\\f", L""},
        {d, L""},
        {L"", L""},
        {L"\\\\?\\" + d + L"\\R\\f.txt", L"\\\\?\\" + d + L"\\R"},
        {L"\\\\?\\" + d + L"\\A\\B\\.zarn\\ID", L"\\\\?\\" + d + L"\\A"},
        {L"\\\\?\\" + d + L"\\R\\.zarn\\ID", L""},
    };
    for (const auto& [path, root] : cases) {
        EXPECT_EQ(FindFolderRoot(path), root) << Narrow(path);
    }
}

// The prefixes the walk asks about, shortest first: for a path on a share nothing above the
// share, however the share is spelled.
TEST(FindFolderRoot, WalkOfAUncPathStartsAtTheShare)
{
    // A path and the prefixes that are tried as roots, in order. An empty list means that the path
    // names nothing that could be a root, as with a server without a share.
    const struct {
        const wchar_t* path;
        std::vector<std::wstring> prefixes;
    } rows[] = {
        {L"\\\\server\\share\\a\\file", {L"\\\\server\\share", L"\\\\server\\share\\a", L"\\\\server\\share\\a\\file"}},
        {L"\\\\server\\share\\", {L"\\\\server\\share"}},
        {L"\\\\server", {}},
        {L"\\\\server\\", {}},
        // Windows reads '/' as '\' in a UNC path, between server and share and below.
        {L"\\\\server/share\\f.txt", {L"\\\\server\\share", L"\\\\server\\share\\f.txt"}},
        {L"\\\\server/share/sub/R\\h.txt",
         {L"\\\\server\\share", L"\\\\server\\share\\sub", L"\\\\server\\share\\sub\\R",
          L"\\\\server\\share\\sub\\R\\h.txt"}},
        {L"//server/share/a", {L"\\\\server\\share", L"\\\\server\\share\\a"}},
        {L"\\/server\\share/", {L"\\\\server\\share"}},
        {L"//server/", {}},
        {L"\\\\?\\UNC\\server\\share\\a", {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\a"}},
        {L"\\\\?\\UNC\\server", {}},
        // A "\\?\" path reaches the share as it stands: "server/share" is the server's name there.
        {L"\\\\?\\UNC\\server/share\\a", {L"\\\\?\\UNC\\server/share\\a"}},
        {L"//?/UNC/server/share/a", {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\a"}},
        {L"\\\\.\\UNC\\server\\share\\a", {L"\\\\.\\UNC\\server\\share", L"\\\\.\\UNC\\server\\share\\a"}},
        {L"\\\\.\\UNC\\server/share/a", {L"\\\\.\\UNC\\server\\share", L"\\\\.\\UNC\\server\\share\\a"}},
        {L"//./UNC/server/share", {L"\\\\.\\UNC\\server\\share"}},
        {L"\\\\.\\unc\\server\\share\\a", {L"\\\\.\\unc\\server\\share", L"\\\\.\\unc\\server\\share\\a"}},
        {L"\\\\.\\UNC\\server", {}},
        {L"\\\\.\\UNC", {}},
        {L"\\\\.\\C:\\R\\f", {L"\\\\.\\C:", L"\\\\.\\C:\\R", L"\\\\.\\C:\\R\\f"}},
        {L"\\\\?\\C:\\R\\f", {L"\\\\?\\C:", L"\\\\?\\C:\\R", L"\\\\?\\C:\\R\\f"}},
        {L"C:\\R\\f", {L"C:", L"C:\\R", L"C:\\R\\f"}},
        {L"R\\ab", {L"R", L"R\\ab"}},
        {L"", {}},
    };
    for (const auto& row : rows) {
        const PathVector tokens = FolderRootWalkTokens(row.path);
        std::vector<std::wstring> prefixes;
        // Repeats the walk by hand: the first `count` tokens joined again, up to and including all
        // of them. "C:\R\f" takes three steps: C:, C:\R and C:\R\f. When the first candidate lies
        // beyond the last token, the loop does not run and the list stays empty.
        for (size_t count = FirstFolderRootCandidate(tokens); count <= tokens.size(); ++count) {
            prefixes.push_back(tokens.Join(L'\\', static_cast<unsigned>(count)));
        }
        EXPECT_EQ(prefixes, row.prefixes) << Narrow(row.path);
    }
}

// A folder of this machine as its administrative share \\localhost\C$ reaches it: the share's
// name ("C$") and the folders below it ("\users\..."); or, when the system serves no such share,
// why not. Under Wine, tools/wine-env serves it from the prefix's drive C:.
struct LocalShare {
    std::wstring name;
    std::wstring below;
    // Empty when the share can be used; otherwise the text that the tests give as their reason for
    // skipping.
    std::string unavailable;
};

// Splits a drive path into share name and remainder: "C:\Users\t" gives "C$" and "\Users\t". The
// remainder keeps its leading backslash, so it can be appended to any spelling of the share.
LocalShare ThroughLocalShare(const std::wstring& folder)
{
    if (folder.size() < 3 || folder.substr(1, 2) != L":\\") {
        return {L"", L"", "the folder " + Narrow(folder) + " is on no drive"};
    }
    LocalShare share{folder.substr(0, 1) + L"$", folder.substr(2), ""};
    const std::wstring unc = L"\\\\localhost\\" + share.name;
    // Asks for the folder itself and not just the share, so a share that exists but does not lead
    // to this folder also counts as unavailable.
    if (GetFileAttributesW((unc + share.below).c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before another system call can replace the error code.
        const DWORD error = GetLastError();
        share.unavailable = "this system serves no share " + Narrow(unc) + " of its own drive (error " +
                            std::to_string(error) + ")";
    }
    return share;
}

std::wstring WithSlashes(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

// A share in one spelling, as a question names it and as Windows reads it.
struct ShareSpelling {
    std::wstring asked;    // the share as spelled in the question
    bool slashesBelow;     // '/' between the folders below the share
    // Differs from `asked` only where Windows turns '/' into '\': "//localhost/C$" is read as
    // "\\localhost\C$".
    std::wstring reading;  // the share as Windows reads it
};

// The "\\?\" form is listed with backslashes only, because Windows does not convert '/' in such a
// path and it would become part of a name.
std::vector<ShareSpelling> SpellingsOf(const std::wstring& name)
{
    const std::wstring plain = L"\\\\localhost\\" + name;
    const std::wstring device = L"\\\\.\\UNC\\localhost\\" + name;
    return {
        {plain, false, plain},
        {L"\\\\?\\UNC\\localhost\\" + name, false, L"\\\\?\\UNC\\localhost\\" + name},
        {device, false, device},
        {L"\\\\localhost/" + name, false, plain},
        {L"\\\\localhost/" + name, true, plain},
        {L"//localhost/" + name, true, plain},
        {L"\\\\.\\UNC\\localhost/" + name, true, device},
    };
}

// The question's path: the share as spelled, the folders below it, then the relative path.
std::wstring Spell(const ShareSpelling& spelling, const LocalShare& share, const std::wstring& relative)
{
    // Only the part below the share is converted; the share keeps the spelling under test. With
    // "//localhost/C$", slashes below, "\Users\t" and "\R", the result is
    // "//localhost/C$/Users/t/R".
    const std::wstring below = share.below + relative;
    return spelling.asked + (spelling.slashesBelow ? WithSlashes(below) : below);
}

// The same answers through a share, where the platform reaches this machine's drives as shares,
// in each spelling of the share and with '/' or '\' below it. The root found is spelled as
// Windows reads the path.
TEST(FindFolderRoot, RootsOnAShareAreFoundAsOnTheDrive)
{
    TempDir dir;
    const LocalShare share = ThroughLocalShare(dir.Path());
    if (!share.unavailable.empty()) {
        GTEST_SKIP() << share.unavailable;
    }
    // The root is made through the drive path and then looked for through the share, so both must
    // lead to the same folder.
    MakeSharedFolder(dir / L"R", "");
    for (const ShareSpelling& spelling : SpellingsOf(share.name)) {
        SCOPED_TRACE(Narrow(Spell(spelling, share, L"")));
        // The expected root uses backslashes throughout, even when the question was asked with
        // '/'.
        const std::wstring root = spelling.reading + share.below + L"\\R";
        EXPECT_EQ(FindFolderRoot(Spell(spelling, share, L"\\R\\sub\\f.txt")), root);
        EXPECT_EQ(FindFolderRoot(Spell(spelling, share, L"\\R")), root);
        EXPECT_EQ(FindFolderRoot(Spell(spelling, share, L"\\R\\.zarn\\ID")), L"");
        // The folder "plain" is never created here: the walk passes only prefixes that hold no
        // marker and comes back empty.
        EXPECT_EQ(FindFolderRoot(Spell(spelling, share, L"\\plain\\f")), L"");
    }
}

// A finished file on a share gets the done overlay in every spelling of the share.
TEST_F(OverlayTest, DoneTestMarksFilesOnAShareHoweverSpelled)
{
    const LocalShare share = ThroughLocalShare(dir.Path());
    if (!share.unavailable.empty()) {
        GTEST_SKIP() << share.unavailable;
    }
    MakeSharedFolder(dir / L"R", FolderDescription(2, 1, user));
    WriteFileBytes(dir / L"R\\sub\\h.txt", "x");
    for (const ShareSpelling& spelling : SpellingsOf(share.name)) {
        SCOPED_TRACE(Narrow(Spell(spelling, share, L"")));
        EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(Spell(spelling, share, L"\\R\\sub\\h.txt")), S_OK);
        // The metadata folder stays excluded in each spelling as well, although its ID file exists
        // and the root qualifies.
        EXPECT_EQ(AskMember<ShellDoneOverlayIcon>(Spell(spelling, share, L"\\R\\.zarn\\ID")), S_FALSE);
    }
}

// GetOverlayInfo looks beside the library: these tests point the module path into a scratch folder.
class OverlayInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_modulePath is global, so the old value is kept for TearDown; later tests in the
        // process depend on it. No library file is created at the new path: the icon lookup hands
        // the path out without needing the file.
        saved = g_modulePath;
        g_modulePath = dir / L"ZarnShellIconOverlay.dll";
    }
    void TearDown() override { g_modulePath = saved; }

    // Same life cycle as AskMember: the AddRef gives the new object its only reference and the
    // Release ends it, so the result is stored first. Being a member template, it can also be
    // reached through a member pointer.
    template <typename T>
    HRESULT Ask(wchar_t* file, int cchMax, int* index, DWORD* flags)
    {
        T* object = new T();
        object->AddRef();
        const HRESULT result = object->GetOverlayInfo(file, cchMax, index, flags);
        object->Release();
        return result;
    }

    TempDir dir;
    std::wstring saved;
};

TEST_F(OverlayInfoTest, IconFileBesideTheLibraryWins)
{
    // The content is no real icon: the file's presence beside the library is what decides.
    WriteFileBytes(dir / L"ro.ico", "icon");
    wchar_t file[MAX_PATH] = {};
    // 77 is a marker value. With an icon file the flags carry no ISIOI_ICONINDEX, and the index
    // must be left as the caller had it.
    int index = 77;
    DWORD flags = 0;
    ASSERT_EQ(Ask<ShellROFolderOverlayIcon>(file, MAX_PATH, &index, &flags), S_OK);
    EXPECT_EQ(std::wstring(file), dir / L"ro.ico");
    EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE));
    EXPECT_EQ(index, 77);

    // The others have no file beside the library: the library's own icons, by position.
    struct OwnIcon {
        // A pointer to one instantiation of Ask, so that a single loop can cover two overlay
        // classes.
        HRESULT (OverlayInfoTest::*ask)(wchar_t*, int, int*, DWORD*);
        int index;
    };
    for (const OwnIcon& own : {OwnIcon{&OverlayInfoTest::Ask<ShellDoneOverlayIcon>, 0},
                               OwnIcon{&OverlayInfoTest::Ask<ShellRWFolderOverlayIcon>, 2}}) {
        // Reset each time, so that an index left over from the previous class cannot pass for a
        // fresh answer.
        index = 77;
        ASSERT_EQ((this->*own.ask)(file, MAX_PATH, &index, &flags), S_OK);
        EXPECT_EQ(std::wstring(file), g_modulePath);
        EXPECT_EQ(index, own.index);
        EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE | ISIOI_ICONINDEX));
    }
}

TEST_F(OverlayInfoTest, IconNamesAndPositionsFollowTheKind)
{
    // The kinds in use are 0, 2 and 3, while the icon positions run without a gap: 0, 1 and 2.
    // Kind 1 has no icon, so it yields an empty name and position -1.
    EXPECT_STREQ(OverlayIconFileName(0), L"done.ico");
    EXPECT_STREQ(OverlayIconFileName(2), L"ro.ico");
    EXPECT_STREQ(OverlayIconFileName(3), L"rw.ico");
    EXPECT_STREQ(OverlayIconFileName(1), L"");
    EXPECT_EQ(OverlayIconResourceIndex(0), 0);
    EXPECT_EQ(OverlayIconResourceIndex(2), 1);
    EXPECT_EQ(OverlayIconResourceIndex(3), 2);
    EXPECT_EQ(OverlayIconResourceIndex(1), -1);
}

TEST_F(OverlayInfoTest, ArgumentsAreCheckedAndNothingIsWrittenBeyondCchMax)
{
    wchar_t file[MAX_PATH];
    int index = 0;
    DWORD flags = 0;
    // Each call gets one bad argument with the rest valid, so the result can be traced to that
    // argument.
    EXPECT_EQ(Ask<ShellDoneOverlayIcon>(nullptr, MAX_PATH, &index, &flags), E_POINTER);
    EXPECT_EQ(Ask<ShellDoneOverlayIcon>(file, MAX_PATH, nullptr, &flags), E_POINTER);
    EXPECT_EQ(Ask<ShellDoneOverlayIcon>(file, MAX_PATH, &index, nullptr), E_POINTER);
    EXPECT_EQ(Ask<ShellDoneOverlayIcon>(file, 0, &index, &flags), E_INVALIDARG);
    EXPECT_EQ(Ask<ShellDoneOverlayIcon>(file, -5, &index, &flags), E_INVALIDARG);

    // The module path needs its length + 1 characters; one less fails and leaves the rest alone.
    const int needed = static_cast<int>(g_modulePath.size()) + 1;
    // Both sizes are too small: 1 leaves room for the terminator alone, and needed - 1 is short by
    // a single character.
    for (int cchMax : {1, needed - 1}) {
        // Filled with '#' so that any character written past the allowed size shows up.
        std::fill(std::begin(file), std::end(file), L'#');
        EXPECT_EQ(Ask<ShellDoneOverlayIcon>(file, cchMax, &index, &flags), E_FAIL) << cchMax;
        // A failed call still leaves a terminated, empty string instead of a cut-off path.
        EXPECT_EQ(file[0], L'\0');
        for (int i = cchMax; i < MAX_PATH; ++i) {
            ASSERT_EQ(file[i], L'#') << "written at " << i << " with cchMax " << cchMax;
        }
    }
    std::fill(std::begin(file), std::end(file), L'#');
    EXPECT_EQ(Ask<ShellDoneOverlayIcon>(file, needed, &index, &flags), S_OK);
    EXPECT_EQ(std::wstring(file), g_modulePath);
    // The path and its terminator take positions 0 to needed - 1, so the first position behind
    // them must still hold the filler.
    EXPECT_EQ(file[needed], L'#');
}

TEST(OverlayObject, PriorityInterfacesAndReferenceCount)
{
    IconOverlayBase* object = new ShellDoneOverlayIcon();
    // Unlike an object from the factory, which arrives with one reference, one made with new
    // starts at 0, so this call returns 1.
    EXPECT_EQ(object->AddRef(), 1u);
    // 0 is the expected priority, so the variable starts at another value to show that the call
    // wrote it.
    int priority = 99;
    EXPECT_EQ(object->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 0);
    EXPECT_EQ(object->GetPriority(nullptr), E_POINTER);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IShellIconOverlayIdentifier, &out), S_OK);
    EXPECT_EQ(out, static_cast<IShellIconOverlayIdentifier*>(object));
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // The count stood at 1 after AddRef, and the two successful queries raised it to 3. The
    // refused ones added nothing, so three releases give 2, 1 and 0, and the last one ends the
    // object.
    EXPECT_EQ(object->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
