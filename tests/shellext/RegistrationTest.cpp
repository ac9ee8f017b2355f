/*
 * Tests how the extension's DLL registers its three overlay classes: the table of registry rows,
 * the keys and values that DllInstall writes and removes, its effect on the log switch's root, and
 * the shell notifications it sends. The expected texts are put together from the library's own
 * constants by Classes() and ClassKey(). The fixture tests change the real HKEY_LOCAL_MACHINE, so
 * the fixture records the affected keys first. It also sets g_logRoot to a known start, because
 * DllInstall can move it.
 */
#include "shellext/Registration.h"

#include "shellext/ClassIds.h"
#include "shellext/DllMain.h"
#include "shellext/Logger.h"
#include "shellext/ModuleFileName.h"

#include "support/RegistrySnapshot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace zarn_test;

namespace {

struct ClassTexts {
    ClassTexts(std::wstring_view clsid, std::wstring_view name, std::wstring_view overlayKey)
        : clsid(clsid), name(name), overlayKey(overlayKey)
    {
    }

    std::wstring clsid;
    std::wstring name;
    std::wstring overlayKey;
};

// The order matters: the table test expects its rows in this order, and the uninstall test picks
// classes by index.
std::vector<ClassTexts> Classes()
{
    return {{g_clsidTextRW, g_overlayNameRW, g_overlayKeyRW},
            {g_clsidTextRO, g_overlayNameRO, g_overlayKeyRO},
            {g_clsidTextDone, g_overlayNameDone, g_overlayKeyDone}};
}

// The class key as it stands in the registry, with the class id in place of the %s that the
// table's key formats carry.
std::wstring ClassKey(const ClassTexts& c)
{
    return std::wstring(g_classesKeyPrefix) + L"CLSID\\" + c.clsid;
}

// Records the nine keys' trees before a test changes them and puts them back afterwards.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two trees per class are enough, six in all: InprocServer32 lies below the class key and
        // is recorded with it.
        for (const ClassTexts& c : Classes()) {
            snapshots.push_back(std::make_unique<RegistryKeySnapshot>(HKEY_LOCAL_MACHINE, ClassKey(c)));
            snapshots.push_back(std::make_unique<RegistryKeySnapshot>(HKEY_LOCAL_MACHINE, c.overlayKey));
        }
        savedRoot = g_logRoot.load();
        // A start value different from HKEY_LOCAL_MACHINE, so that a move by DllInstall can be
        // seen.
        g_logRoot = HKEY_CURRENT_USER;
    }
    void TearDown() override { g_logRoot = savedRoot; }

    // Destroyed with the fixture, after TearDown, which is when the recorded keys are put back.
    std::vector<std::unique_ptr<RegistryKeySnapshot>> snapshots;
    HKEY savedRoot = nullptr;
};

TEST(RegisteredModulePath, NewDllIsRegisteredUnderTheFinalName)
{
    // Only a final "_new.dll" in exactly this case is shortened, and only when something stands
    // before it: "a_new.dll" has 9 characters against the suffix's 8 and becomes "a.dll", while
    // "_new.dll" alone stays. A match inside a folder name does not count.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"C:\\x\\ZarnShellIconOverlay_new.dll", L"C:\\x\\ZarnShellIconOverlay.dll"},
        {L"a_new.dll", L"a.dll"},
        {L"_new.dll", L"_new.dll"},  // not longer than the suffix
        {L"C:\\x\\ZarnShellIconOverlay_NEW.dll", L"C:\\x\\ZarnShellIconOverlay_NEW.dll"},
        {L"C:\\x\\ZarnShellIconOverlay_new.DLL", L"C:\\x\\ZarnShellIconOverlay_new.DLL"},
        {L"C:\\x\\ZarnShellIconOverlay.dll", L"C:\\x\\ZarnShellIconOverlay.dll"},
        {L"C:\\x_new.dll\\y.dll", L"C:\\x_new.dll\\y.dll"},
        {L"", L""},
    };
    for (const auto& [path, registered] : cases) {
        EXPECT_EQ(RegisteredModulePath(path), registered) << Narrow(path);
    }
}

TEST(GetRegistrationTable, ThirteenRowsFourPerClassThenTheEndMarker)
{
    const RegistrationRow* table = GetRegistrationTable();
    ASSERT_NE(table, nullptr);
    // Each call returns the same table, so a caller may keep the pointer.
    EXPECT_EQ(GetRegistrationTable(), table);
    const std::wstring modulePath = RegisteredModulePath(ModuleFileName(g_moduleHandle));
    ASSERT_FALSE(modulePath.empty());
    // The table holds the format with its %s, and formatArgument supplies the class id. The
    // overlay key has no placeholder, so its argument is empty.
    const std::wstring classKey = std::wstring(g_classesKeyPrefix) + L"CLSID\\%s";
    const std::wstring serverKey = std::wstring(g_classesKeyPrefix) + L"CLSID\\%s\\InprocServer32";
    // Runs on across the classes: 3 classes of 4 rows fill indexes 0 to 11, which leaves the end
    // marker at 12.
    size_t row = 0;
    for (const ClassTexts& c : Classes()) {
        const RegistrationRow expected[] = {
            {HKEY_LOCAL_MACHINE, classKey, L"", REG_SZ, c.clsid, c.name},
            {HKEY_LOCAL_MACHINE, serverKey, L"", REG_SZ, c.clsid, modulePath},
            {HKEY_LOCAL_MACHINE, serverKey, L"ThreadingModel", REG_SZ, c.clsid, L"Apartment"},
            {HKEY_LOCAL_MACHINE, c.overlayKey, L"", REG_SZ, L"", c.clsid},
        };
        for (const RegistrationRow& e : expected) {
            const RegistrationRow& r = table[row];
            EXPECT_EQ(r.rootKey, e.rootKey) << "row " << row + 1;
            EXPECT_EQ(r.keyFormat, e.keyFormat) << "row " << row + 1;
            EXPECT_EQ(r.valueName, e.valueName) << "row " << row + 1;
            EXPECT_EQ(r.valueType, e.valueType) << "row " << row + 1;
            EXPECT_EQ(r.formatArgument, e.formatArgument) << "row " << row + 1;
            EXPECT_EQ(r.valueData, e.valueData) << "row " << row + 1;
            ++row;
        }
    }
    // A null root key marks the end; no real row has one.
    EXPECT_EQ(table[12].rootKey, nullptr);
    EXPECT_TRUE(table[12].keyFormat.empty() && table[12].valueData.empty());
}

// Each class has three keys and four values: one on the class key, two on InprocServer32 and one
// on the overlay key. Three classes make nine and twelve.
TEST_F(RegistrationTest, InstallWritesNineKeysAndTwelveValues)
{
    // Row 1 is the default value of the first class's InprocServer32, the registered module path,
    // which all three classes share.
    const std::wstring modulePath = GetRegistrationTable()[1].valueData;
    // Any nonzero flag means install, not just TRUE.
    for (BOOL flag : {TRUE, static_cast<BOOL>(2), static_cast<BOOL>(-1)}) {
        // Installing over an existing registration rewrites it.
        ASSERT_EQ(DllInstall(flag, nullptr), S_OK);
        for (const ClassTexts& c : Classes()) {
            const std::wstring classKey = ClassKey(c);
            const std::wstring serverKey = classKey + L"\\InprocServer32";
            // The empty name is the key's default value. Comparing the whole list also shows that
            // nothing else was written.
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, classKey), std::vector<std::wstring>{L""});
            EXPECT_EQ(RegistrySubkeyNames(HKEY_LOCAL_MACHINE, classKey), std::vector<std::wstring>{L"InprocServer32"});
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, classKey, L""), c.name);
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, serverKey).size(), 2u);
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, serverKey, L""), modulePath);
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, serverKey, L"ThreadingModel"), L"Apartment");
            EXPECT_EQ(RegistryValueNames(HKEY_LOCAL_MACHINE, c.overlayKey), std::vector<std::wstring>{L""});
            EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, c.overlayKey, L""), c.clsid);

            // Sizes count the terminator: "Apartment" is 20 bytes, a path of n characters 2n + 2.
            EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, serverKey, L"ThreadingModel")->data.size(), 20u);
            EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, serverKey, L"")->data.size(), 2 * modulePath.size() + 2);
        }
    }
}

TEST_F(RegistrationTest, UninstallDeletesTheNineKeysAndNeverFails)
{
    ASSERT_EQ(DllInstall(TRUE, L""), S_OK);
    ASSERT_EQ(DllInstall(FALSE, L""), S_OK);
    for (const ClassTexts& c : Classes()) {
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, ClassKey(c)));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, c.overlayKey));
    }
    // Nothing registered: still S_OK.
    EXPECT_EQ(DllInstall(FALSE, nullptr), S_OK);
    // Called directly as well, to see that finding nothing to delete still counts as success.
    EXPECT_TRUE(Uninstall());
}

TEST_F(RegistrationTest, UninstallLeavesAClassKeyWithForeignSubkeys)
{
    ASSERT_EQ(DllInstall(TRUE, L""), S_OK);
    // A subkey that the registration does not know, placed under the first class's key.
    const std::wstring foreign = ClassKey(Classes()[0]) + L"\\Implemented Categories";
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, foreign, L"", L"kept"));
    ASSERT_EQ(DllInstall(FALSE, L""), S_OK);
    // RegDeleteKeyW removes keys without subkeys only; the rest of the uninstall goes on.
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, foreign));
    // The subkey goes although its parent has to stay, and the last class shows that the failure
    // did not stop the loop over the others.
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, ClassKey(Classes()[0]) + L"\\InprocServer32"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, Classes()[0].overlayKey));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, ClassKey(Classes()[2])));
}

TEST_F(RegistrationTest, OnlyTheCommandLineSMovesTheLogSwitch)
{
    // Near misses: only the single capital S counts, without blanks, repetition or a slash. The
    // cast gives the null entry the same type as the literals, which the loop's list needs.
    for (const wchar_t* commandLine : {static_cast<const wchar_t*>(nullptr), L"", L"s", L"S ", L" S", L"SS", L"/S"}) {
        ASSERT_EQ(DllInstall(FALSE, commandLine), S_OK);
        EXPECT_EQ(g_logRoot.load(), HKEY_CURRENT_USER) << (commandLine ? Narrow(commandLine) : "(null)");
    }
    // The switch moves with S whether the call installs or uninstalls; the root is reset first so
    // that each round sees its own move.
    for (BOOL flag : {FALSE, TRUE}) {
        g_logRoot = HKEY_CURRENT_USER;
        ASSERT_EQ(DllInstall(flag, L"S"), S_OK);
        EXPECT_EQ(g_logRoot.load(), HKEY_LOCAL_MACHINE) << "install flag " << flag;
        // Nothing moves it back.
        ASSERT_EQ(DllInstall(FALSE, L""), S_OK);
        EXPECT_EQ(g_logRoot.load(), HKEY_LOCAL_MACHINE);
    }
}

}  // namespace

namespace {

// Counts the shell's association-change notifications delivered to a message-only window.
class AssociationChanges {
public:
    static constexpr UINT kMessage = WM_APP + 7;

    AssociationChanges()
    {
        // A message-only window is never shown and still has a queue for posted messages. It
        // belongs to the creating thread, so Take() must run on that thread.
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (window == nullptr) {
            return;
        }
        // Watching the whole namespace: the desktop and everything below it.
        SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop);
        SHChangeNotifyEntry entry = {desktop, TRUE};
        registration = SHChangeNotifyRegister(window, SHCNRF_ShellLevel | SHCNRF_InterruptLevel | SHCNRF_NewDelivery,
                                              SHCNE_ASSOCCHANGED, kMessage, 1, &entry);
    }
    ~AssociationChanges()
    {
        // Deregistered before the window is destroyed, so the shell has no registration left for a
        // dead window. Each step allows for a constructor that stopped early.
        if (registration != 0) {
            SHChangeNotifyDeregister(registration);
        }
        if (window != nullptr) {
            DestroyWindow(window);
        }
        CoTaskMemFree(desktop);
    }
    bool Listening() const { return registration != 0; }

    // The notifications that arrived since the last call.
    int Take()
    {
        int count = 0;
        for (int round = 0; round < 20; ++round) {
            MSG message;
            // Takes only this window's notification message and leaves the thread's other messages
            // in the queue.
            while (PeekMessageW(&message, window, kMessage, kMessage, PM_REMOVE)) {
                ++count;
                // New delivery hands over a lock on the notification's data.
                LONG event = 0;
                PIDLIST_ABSOLUTE* items = nullptr;
                HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(message.wParam),
                                                        static_cast<DWORD>(message.lParam), &items, &event);
                if (lock != nullptr) {
                    SHChangeNotification_Unlock(lock);
                }
            }
            Sleep(10);
        }
        return count;
    }

private:
    HWND window = nullptr;
    PIDLIST_ABSOLUTE desktop = nullptr;
    ULONG registration = 0;
};

TEST_F(RegistrationTest, InstallNotifiesTwiceUninstallOnce)
{
    AssociationChanges changes;
    if (!changes.Listening()) {
        GTEST_SKIP() << "SHChangeNotifyRegister is not available here";
    }
    // Empties the queue of changes made before the test, so that the next count belongs to the
    // install alone.
    changes.Take();
    ASSERT_EQ(DllInstall(TRUE, L""), S_OK);
    const int install = changes.Take();
    if (install == 0) {
        GTEST_SKIP() << "SHChangeNotify here delivers no SHCNE_ASSOCCHANGED without items to "
                        "registered windows (Wine)";
    }
    // Install first removes the earlier registration, which notifies on its own.
    EXPECT_EQ(install, 2);
    ASSERT_EQ(DllInstall(FALSE, L""), S_OK);
    // Take() counts only what came after the previous call, so the two notifications of the
    // install are not included.
    EXPECT_EQ(changes.Take(), 1);
}

}  // namespace
