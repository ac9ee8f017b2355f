// The real DLL the way Windows meets it: an installer registers it with regsvr32, the shell reads
// the overlay-identifier keys, creates each class through COM in a single-threaded apartment and
// asks it for its icon, its priority and, item by item, membership; the installer unregisters it.

#include "E2eSupport.h"

#include "core/UniqueResource.h"
#include "support/RegistrySnapshot.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zarn_e2e;
using namespace zarn_test;

namespace {

// The parent test passes its two scratch folders to the child process through these variables,
// which a child inherits.
constexpr wchar_t kDataVariable[] = L"ZARN_E2E_DATA";
constexpr wchar_t kLibraryVariable[] = L"ZARN_E2E_LIBRARY";

// Keeps a path with spaces together as one argument on the regsvr32 command line.
std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

std::wstring EnvironmentText(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    // When the buffer is too small the call answers the size it needs, which is at least the
    // buffer's, so n is a valid length only below that limit. Unset and overlong values both give
    // an empty text.
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(value, n) : std::wstring();
}

// The texts of one overlay class: its CLSID, its display name and its key below the overlay
// identifiers, so that loops can treat the three classes alike.
struct ClassOf {
    std::wstring clsid;
    std::wstring name;
    std::wstring key;
};

std::vector<ClassOf> ClassesOf(const ReleaseTexts& t)
{
    return {{t.clsidRW, t.nameRW, t.keyRW}, {t.clsidRO, t.nameRO, t.keyRO}, {t.clsidDone, t.nameDone, t.keyDone}};
}

// Records (and restores at the end) everything these tests touch: both releases' keys, and the
// product keys that hold the overlay and log switches.
class RegisteredDllTest : public ::testing::Test {
protected:
    // The order matters: every key is recorded before any is deleted, so that the machine's
    // earlier registration can be put back afterwards.
    void SetUp() override
    {
        // The child that acts as Explorer works on the parent's registration as it is.
        if (IsChildCase("explorer")) {
            // Going on would delete the very registration that the parent has just made for this
            // child.
            return;
        }
        for (const ReleaseTexts& release : {ThisRelease(), OtherRelease()}) {
            for (const ClassOf& c : ClassesOf(release)) {
                Keep(HKEY_LOCAL_MACHINE, ClassKey(c.clsid), 0);
                Keep(HKEY_LOCAL_MACHINE, c.key, 0);
            }
        }
        // Both registry views are kept because the tests write EnableOverlay in the build's
        // default view and ShellExtLog in the 64-bit one.
        Keep(HKEY_CURRENT_USER, kProductKey, 0);
        Keep(HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY);
        Keep(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_64KEY);
        // Start from no registration of either release (a demo run may have left one).
        for (const ReleaseTexts& release : {ThisRelease(), OtherRelease()}) {
            for (const ClassOf& c : ClassesOf(release)) {
                DeleteRegistryTree(HKEY_LOCAL_MACHINE, ClassKey(c.clsid));
                DeleteRegistryTree(HKEY_LOCAL_MACHINE, c.key);
            }
        }
    }

    void Keep(HKEY root, const std::wstring& path, REGSAM view)
    {
        // Snapshots are held by pointer, so the vector can grow without copying or moving one,
        // which could restore a key too early.
        snapshots.push_back(std::make_unique<RegistryKeySnapshot>(root, path, view));
    }

    // Copies the DLL into the scratch folder under the name an update installs it with, and
    // under its final name: the registration of the "_new" file points at the final one.
    std::wstring InstallCopies()
    {
        const std::wstring finalPath = library / L"ZarnShellIconOverlay.dll";
        const std::wstring newPath = library / L"ZarnShellIconOverlay_new.dll";
        // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and
        // cannot stand in a function that returns one.
        EXPECT_TRUE(CopyFileW(DllPath().c_str(), finalPath.c_str(), FALSE));
        EXPECT_TRUE(CopyFileW(DllPath().c_str(), newPath.c_str(), FALSE));
        return newPath;
    }

    // Checks for exactly this registration, not merely for its presence: the lists of value and
    // subkey names are compared whole, so a leftover or an extra entry fails too. The empty name
    // stands for a key's default value.
    void ExpectRegisteredAt(const ReleaseTexts& release, const std::wstring& modulePath)
    {
        for (const ClassOf& c : ClassesOf(release)) {
            const std::wstring classKey = ClassKey(c.clsid);
            const std::wstring serverKey = classKey + L"\\InprocServer32";
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, classKey), std::vector<std::wstring>{L""});
            EXPECT_EQ(RegistrySubkeyNames(HKEY_LOCAL_MACHINE, classKey), std::vector<std::wstring>{L"InprocServer32"});
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, classKey, L""), c.name);
            // Counting is enough here: the two reads below name both values, so a third one can
            // only show up in the count.
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, serverKey).size(), 2u);
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, serverKey, L""), modulePath);
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, serverKey, L"ThreadingModel"), L"Apartment");
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, c.key), std::vector<std::wstring>{L""});
            // The shell goes from the identifier key's default value to the class, so this text
            // must match the class key's CLSID.
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, c.key, L""), c.clsid);
        }
    }

    // Asks for the absence of the keys themselves; an emptied key left behind would fail.
    void ExpectUnregistered(const ReleaseTexts& release)
    {
        for (const ClassOf& c : ClassesOf(release)) {
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, ClassKey(c.clsid))) << Narrow(c.clsid);
            EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, c.key)) << Narrow(c.name);
        }
    }

    std::vector<std::unique_ptr<RegistryKeySnapshot>> snapshots;
    TempDir library;
};

TEST_F(RegisteredDllTest, InstallerRegistersInItsOwnRegistryViewAndUnregisters)
{
    const std::wstring newPath = InstallCopies();
    // Proves the starting point, so that the registration found next can only come from regsvr32.
    ExpectUnregistered(ThisRelease());
    // With /n and /i regsvr32 calls DllInstall with the text "S" instead of DllRegisterServer; /s
    // suppresses its message boxes.
    ASSERT_EQ(RunRegsvr32(L"/s /n /i:S " + Quoted(newPath)), 0u);
    // The file registered was the "_new" copy, yet the keys must name the final path without that
    // suffix.
    ExpectRegisteredAt(ThisRelease(), library / L"ZarnShellIconOverlay.dll");

    // The keys live in the registry view of the build's bitness only.
#ifdef _WIN64
    const REGSAM otherView = KEY_WOW64_32KEY;
#else
    const REGSAM otherView = KEY_WOW64_64KEY;
#endif
    // One class stands for all three here. An x64 build is looked up in the 32-bit view, an x86
    // build in the 64-bit one.
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, ClassKey(ThisRelease().clsidRW), otherView));

    // Registering again over the registration rewrites it.
    ASSERT_EQ(RunRegsvr32(L"/s /n /i:S " + Quoted(newPath)), 0u);
    // The whole-list comparison also shows that the second run added no value or subkey.
    ExpectRegisteredAt(ThisRelease(), library / L"ZarnShellIconOverlay.dll");

    // /u together with /n and /i calls DllInstall again, this time to uninstall.
    ASSERT_EQ(RunRegsvr32(L"/s /u /n /i:S " + Quoted(newPath)), 0u);
    ExpectUnregistered(ThisRelease());
    // Unregistering what is not registered succeeds too.
    EXPECT_EQ(RunRegsvr32(L"/s /u /n /i:S " + Quoted(newPath)), 0u);
}

TEST_F(RegisteredDllTest, RegisterServerAloneWritesNothing)
{
    // regsvr32 without /n calls DllRegisterServer, which does nothing.
    ASSERT_EQ(RunRegsvr32(L"/s " + Quoted(DllPath())), 0u);
    ExpectUnregistered(ThisRelease());
    // Unregistering by this way must report success as well, although there is nothing to remove.
    ASSERT_EQ(RunRegsvr32(L"/s /u " + Quoted(DllPath())), 0u);
}

TEST_F(RegisteredDllTest, ReleasesRegisterSideBySide)
{
    // The other release's registration, as its installer leaves it.
    const ReleaseTexts other = OtherRelease();
    // No file needs to exist there: regsvr32 loads only this build's DLL, and this path is merely
    // compared as text.
    const std::wstring otherPath = L"C:\\Program Files\\Quenlo Zarn Other\\ZarnShellIconOverlay.dll";
    // Writes by hand the same shape that ExpectRegisteredAt checks, so the one check serves both
    // releases.
    for (const ClassOf& c : ClassesOf(other)) {
        ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, ClassKey(c.clsid), L"", c.name));
        ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, ClassKey(c.clsid) + L"\\InprocServer32", L"", otherPath));
        ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, ClassKey(c.clsid) + L"\\InprocServer32", L"ThreadingModel",
                                        L"Apartment"));
        ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, c.key, L"", c.clsid));
    }
    // Compares all nine pairs: a CLSID or name shared by two releases would let one overwrite or
    // remove the other's entry.
    for (const ClassOf& mine : ClassesOf(ThisRelease())) {
        for (const ClassOf& theirs : ClassesOf(other)) {
            EXPECT_NE(mine.clsid, theirs.clsid);
            EXPECT_NE(mine.name, theirs.name);
        }
    }
    ASSERT_EQ(RunRegsvr32(L"/s /n /i:S " + Quoted(DllPath())), 0u);
    // This file has no "_new" in its name, so its own path is registered unchanged.
    ExpectRegisteredAt(ThisRelease(), DllPath());
    ExpectRegisteredAt(other, otherPath);
    ASSERT_EQ(RunRegsvr32(L"/s /u /n /i:S " + Quoted(DllPath())), 0u);
    ExpectUnregistered(ThisRelease());
    // Removing this release must leave the other one complete, not just present.
    ExpectRegisteredAt(other, otherPath);
}

// One item of the fixture tree and the three answers the shell must get for it.
struct Item {
    // Path below the data folder that MakeFixtureTree fills.
    const wchar_t* relative;
    HRESULT readWrite;
    HRESULT readOnly;
    HRESULT done;
};

// Only a shared root gets the read-write or read-only answer, and only a finished file inside a
// root gets the done answer. In Photos this leaves out the subfolder Album, the .zqpl placeholder
// and the marker file ID. Alice has a description but another owner, Plain has none, and Missing
// is not created at all, so each of them answers S_FALSE throughout.
const Item kItems[] = {
    {L"Photos", S_OK, S_FALSE, S_FALSE},
    {L"Photos\\beach.jpg", S_FALSE, S_FALSE, S_OK},
    {L"Photos\\Album\\sunset.png", S_FALSE, S_FALSE, S_OK},
    {L"Photos\\Album", S_FALSE, S_FALSE, S_FALSE},
    {L"Photos\\movie.mp4.zqpl", S_FALSE, S_FALSE, S_FALSE},
    {L"Photos\\.zarn\\ID", S_FALSE, S_FALSE, S_FALSE},
    {L"Manuals", S_FALSE, S_OK, S_FALSE},
    {L"Manuals\\guide.pdf", S_FALSE, S_FALSE, S_FALSE},  // mode not set: nothing is finished
    {L"Alice", S_FALSE, S_FALSE, S_FALSE},
    {L"Alice\\report.txt", S_FALSE, S_FALSE, S_FALSE},
    {L"Plain", S_FALSE, S_FALSE, S_FALSE},
    {L"Plain\\file.txt", S_FALSE, S_FALSE, S_FALSE},
    {L"Missing\\file.txt", S_FALSE, S_FALSE, S_FALSE},
};

void MakeFixtureTree(const TempDir& data)
{
    const std::string user = CurrentUserUtf8();
    // Type 2 with the mode set: a read-write root whose files can count as done. Manuals below has
    // type 1 with the mode unset, so it is read-only and its file is not done.
    MakeSharedFolder(data / L"Photos", FolderDescription(2, 1, user));
    WriteFileBytes(data / L"Photos\\beach.jpg", "jpg");
    WriteFileBytes(data / L"Photos\\Album\\sunset.png", "png");
    WriteFileBytes(data / L"Photos\\movie.mp4.zqpl", "placeholder");
    MakeSharedFolder(data / L"Manuals", FolderDescription(1, 0, user));
    WriteFileBytes(data / L"Manuals\\guide.pdf", "pdf");
    // The prefix makes the owner differ from the current user whoever runs the test; type and mode
    // are those of Photos, so only the owner can cause the different answers.
    MakeSharedFolder(data / L"Alice", FolderDescription(2, 1, "alice-" + user));
    WriteFileBytes(data / L"Alice\\report.txt", "txt");
    WriteFileBytes(data / L"Plain\\file.txt", "txt");
}

// What Explorer does, in the child process: find the overlay identifiers of this release in the
// registry, create each through COM in an STA, ask for icon, priority and membership.
void ActAsExplorer(const std::wstring& dataFolder, const std::wstring& libraryFolder)
{
    // Exactly S_OK: S_FALSE would mean that COM was already initialised on this thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const ReleaseTexts release = ThisRelease();
    const std::vector<std::wstring> identifiers = RegistrySubkeyNames(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey);
    struct Expected {
        // A reference into `release`, which therefore has to outlive the table.
        const std::wstring& name;
        // Pointer to the Item column that holds this overlay's answers, so one loop can check all
        // three overlays.
        HRESULT Item::*answer;
        bool iconFileBeside;
        int resourceIndex;
    };
    const Expected expected[] = {
        {release.nameRW, &Item::readWrite, true, 2},
        {release.nameRO, &Item::readOnly, false, 1},
        {release.nameDone, &Item::done, false, 0},
    };
    for (const Expected& e : expected) {
        // The name must turn up when the subkeys are enumerated, since that is how the shell
        // discovers overlays.
        ASSERT_NE(std::find(identifiers.begin(), identifiers.end(), e.name), identifiers.end()) << Narrow(e.name);
        const std::optional<std::wstring> clsidText = ReadRegistryString(
            HKEY_LOCAL_MACHINE, std::wstring(kOverlayIdentifiersKey) + L"\\" + e.name, L"");
        ASSERT_TRUE(clsidText.has_value());
        CLSID clsid = {};
        ASSERT_EQ(CLSIDFromString(clsidText->c_str(), &clsid), NOERROR);

        IShellIconOverlayIdentifier* overlay = nullptr;
        // COM finds the module through InprocServer32, so this loads the copy under its final
        // name, not the "_new" file that was registered.
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier,
                                   reinterpret_cast<void**>(&overlay)),
                  S_OK)
            << Narrow(e.name);

        wchar_t iconFile[MAX_PATH] = {};
        // A value no icon index has: if it is still -7 after the call, the library did not write
        // an index.
        int index = -7;
        DWORD flags = 0;
        ASSERT_EQ(overlay->GetOverlayInfo(iconFile, MAX_PATH, &index, &flags), S_OK);
        // Only rw.ico was put beside the DLL, so the read-write overlay names that file and sets
        // no index flag. The other two fall back to icons inside the DLL, index 1 for read-only
        // and 0 for done.
        if (e.iconFileBeside) {
            EXPECT_EQ(std::wstring(iconFile), libraryFolder + L"\\rw.ico");
            EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE));
            EXPECT_EQ(index, -7);
        } else {
            EXPECT_EQ(std::wstring(iconFile), libraryFolder + L"\\ZarnShellIconOverlay.dll");
            EXPECT_EQ(flags, static_cast<DWORD>(ISIOI_ICONFILE | ISIOI_ICONINDEX));
            EXPECT_EQ(index, e.resourceIndex);
        }
        int priority = -1;
        EXPECT_EQ(overlay->GetPriority(&priority), S_OK);
        // 0 is the highest priority on the shell's scale from 0 to 100.
        EXPECT_EQ(priority, 0);

        for (const Item& item : kItems) {
            const std::wstring path = dataFolder + L"\\" + item.relative;
            DWORD attributes = GetFileAttributesW(path.c_str());
            // Missing\file.txt has no attributes, so 0 is passed instead of the error value with
            // all its bits set. The expected answer comes from the overlay's own column: for the
            // done overlay and Photos\beach.jpg it is S_OK.
            EXPECT_EQ(overlay->IsMemberOf(path.c_str(), attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes),
                      item.*e.answer)
                << Narrow(e.name) << " " << Narrow(item.relative);
        }
        // A count of 0 shows that none of the calls above left a reference behind; it must come
        // before CoUninitialize.
        EXPECT_EQ(overlay->Release(), 0u);
    }
    CoUninitialize();
}

// Runs twice: the parent prepares files, registration and switches and later reads the log, while
// the child, started from the same test, acts as Explorer. A separate process lets the DLL load
// and unload completely, which the end line in the log depends on.
TEST_F(RegisteredDllTest, ShellGetsTheOverlaysThroughCom)
{
    if (IsChildCase("explorer")) {
        ActAsExplorer(EnvironmentText(kDataVariable), EnvironmentText(kLibraryVariable));
        return;
    }
    TempDir data;
    MakeFixtureTree(data);
    const std::wstring newPath = InstallCopies();
    WriteFileBytes(library / L"rw.ico", "icon");
    ASSERT_EQ(RunRegsvr32(L"/s /n /i:S " + Quoted(newPath)), 0u);

    // Both switches have to be set before the child starts and loads the DLL.
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"EnableOverlay", 1));
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"ShellExtLog", 1, KEY_WOW64_64KEY));
    const std::wstring log = LogFilePath();
    ASSERT_FALSE(log.empty());
    // The log may already hold earlier lines; only the bytes after this size are examined.
    const size_t logBefore = ReadFileBytes(log).size();

    SetEnvironmentVariableW(kDataVariable, data.Path().c_str());
    SetEnvironmentVariableW(kLibraryVariable, library.Path().c_str());
    ChildResult child = RunChildCase("explorer");
    // Cleared again so that processes started later do not inherit the folders.
    SetEnvironmentVariableW(kDataVariable, nullptr);
    SetEnvironmentVariableW(kLibraryVariable, nullptr);
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;

    // The child's lines in the log: UTF-16LE, CR LF, from its start line to its end line.
    const std::string bytes = ReadFileBytes(log);
    // Must hold before substr: a log that had become shorter would make the offset invalid.
    ASSERT_GT(bytes.size(), logBefore);
    const std::string appended = bytes.substr(logBefore);
    ASSERT_EQ(appended.size() % 2, 0u);
    // wchar_t has two bytes on Windows, so the even byte count checked above gives whole UTF-16
    // units.
    const std::wstring text(reinterpret_cast<const wchar_t*>(appended.data()), appended.size() / 2);
    const std::wstring tag = L"(e2e_tests.exe:";
    // Each text only has to occur somewhere; their order is not checked. Together they cover the
    // start line, a COM query, a folder and a file question, both kinds of answer and the tag with
    // the program's name.
    for (const std::wstring& expected :
         {std::wstring(L"=== start ==="), std::wstring(L"IconOverlayBase::QueryInterface\r\n"),
          L"ShellFolderOverlayIcon " + data / L"Photos" + L"\r\n", std::wstring(L") OK\r\n"),
          std::wstring(L") FALSE\r\n"), L"ShellDoneOverlayIcon " + data / L"Photos\\beach.jpg" + L"\r\n", tag}) {
        EXPECT_NE(text.find(expected), std::wstring::npos) << Narrow(expected) << "\n" << Narrow(text);
    }
    // No byte order mark may appear among the appended text, not even at its beginning.
    EXPECT_EQ(text.find(L"\xFEFF"), std::wstring::npos);
    // The last line of the child's log is written at unload.
    const std::wstring endLine = L"==== end ====\r\n";
    ASSERT_GE(text.size(), endLine.size());
    // The child has exited by now, so nothing it writes can follow this line.
    EXPECT_EQ(text.substr(text.size() - endLine.size()), endLine) << Narrow(text);

    ASSERT_EQ(RunRegsvr32(L"/s /u /n /i:S " + Quoted(newPath)), 0u);
    ExpectUnregistered(ThisRelease());
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using GetExtVersionFunction = HRESULT(STDAPICALLTYPE*)(int*);

// Checks error codes, cleared out-pointers and reference counts by calling the exports directly,
// without COM or a registration. The parent branch only starts the child and judges its result.
TEST(LoadedDll, ClassFactoryEdgeCasesThroughDllGetClassObject)
{
    if (!IsChildCase("factory")) {
        ChildResult child = RunChildCase("factory");
        EXPECT_EQ(child.exitCode, 0u) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        return;
    }
    // A fresh process, as the shell's: the DLL is loaded by path and asked directly.
    HMODULE module = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    auto getExtVersion = reinterpret_cast<GetExtVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetExtVersion")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(getExtVersion, nullptr);
    // COM asks this export before it unloads an idle DLL; the test requires that it is absent.
    EXPECT_EQ(GetProcAddress(module, "DllCanUnloadNow"), nullptr);

    int version = -1;
    EXPECT_EQ(getExtVersion(&version), S_OK);
    EXPECT_EQ(version, kVersionMajor);

    const ReleaseTexts release = ThisRelease();
    CLSID done = {};
    ASSERT_EQ(CLSIDFromString(release.clsidDone.c_str(), &done), NOERROR);

    // A non-null marker: only a library that clears the pointer on failure makes the null check
    // below pass.
    void* out = reinterpret_cast<void*>(1);
    // IID_IUnknown serves as a class id that the library does not have.
    EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    // The class is known here, so the refusal concerns the interface: a class object is a factory,
    // not an overlay.
    EXPECT_EQ(getClassObject(done, IID_IShellIconOverlayIdentifier, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(getClassObject(done, IID_IClassFactory, &out), S_OK);
    auto* factory = static_cast<IClassFactory*>(out);
    // The factory starts with the one reference from DllGetClassObject, so AddRef answers 2 and
    // Release goes back to 1.
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    // Any non-null outer object asks for aggregation; the factory itself serves as one. The
    // pointer still holds the factory's address, so the null check shows that it was cleared.
    EXPECT_EQ(factory->CreateInstance(factory, IID_IShellIconOverlayIdentifier, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, &out), S_OK);
    auto* overlay = static_cast<IShellIconOverlayIdentifier*>(out);
    EXPECT_EQ(overlay->AddRef(), 2u);
    EXPECT_EQ(overlay->Release(), 1u);
    // Drops the creation reference, and the overlay is gone while the factory lives on.
    EXPECT_EQ(overlay->Release(), 0u);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // Reaching 0 shows that neither the created overlay nor the balanced LockServer pair kept a
    // reference to the factory.
    EXPECT_EQ(factory->Release(), 0u);
}

}  // namespace
