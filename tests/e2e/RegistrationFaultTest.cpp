// Registration of the real library when the registry refuses a key: installing answers E_FAIL
// and leaves exactly the rows written before the failing one; uninstalling never fails, not even
// twice in a row or over a key it cannot delete. Whatever registration the machine had is put
// back at the end.
//
// The fault: a class key that is volatile (and holds a volatile subkey, so that the uninstall
// step of the installation cannot delete it) accepts no non-volatile subkey, so creating its
// InprocServer32 key fails with ERROR_CHILD_MUST_BE_VOLATILE.

#include "E2eSupport.h"
#include "LoadFixtures.h"

#include "core/UniqueResource.h"
#include "support/OverlayLibrary.h"
#include "support/RegistrySnapshot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zarn_test;
using namespace zarn_load;

namespace {

using DllInstallFunction = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

constexpr wchar_t kOverlayKeys[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

std::wstring VersionText()
{
    return std::to_wstring(kVersionMajor) + L"." + std::to_wstring(kVersionMinor) + L"." +
           std::to_wstring(kVersionPatch);
}

// The three keys of one class, in the order the uninstall deletes them.
struct ClassKeys {
    std::wstring overlayName;
    std::wstring overlay;
    std::wstring server;
    std::wstring classKey;
};

ClassKeys KeysOf(uint8_t classIndex, const wchar_t* suffix)
{
    const std::wstring classKey = L"Software\\Classes\\CLSID\\" + OverlayClassIdText(classIndex);
    const std::wstring name = L" !Quenlo Zarn " + VersionText() + suffix;
    return {name, kOverlayKeys + name, classKey + L"\\InprocServer32", classKey};
}

std::optional<std::wstring> ReadString(const std::wstring& key, const std::wstring& valueName)
{
    return ReadRegistryString(HKEY_LOCAL_MACHINE, key, valueName);
}

bool KeyExists(const std::wstring& key)
{
    return RegistryKeyExists(HKEY_LOCAL_MACHINE, key);
}

UniqueHKey CreateVolatileKey(const std::wstring& path)
{
    UniqueHKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

}  // namespace

TEST(RegistrationFaults, AnUncreatableKeyFailsTheInstallAfterTheRowsBeforeItAndUninstallingTwiceSucceeds)
{
    OverlayLibrary library(zarn_e2e::DllPath());
    ASSERT_TRUE(library.IsLoaded()) << Narrow(zarn_e2e::DllPath());
    auto dllInstall = reinterpret_cast<DllInstallFunction>(reinterpret_cast<void*>(library.Export("DllInstall")));
    ASSERT_NE(dllInstall, nullptr);

    const ClassKeys rw = KeysOf(kReadWriteClass, L"RW");
    const ClassKeys ro = KeysOf(kReadOnlyClass, L"RO");
    const ClassKeys done = KeysOf(kDoneClass, L"Done");
    // Whatever registration the machine had comes back at the end, volatile leftovers removed.
    std::vector<std::unique_ptr<RegistryKeySnapshot>> snapshots;
    for (const ClassKeys* keys : {&rw, &ro, &done}) {
        snapshots.push_back(std::make_unique<RegistryKeySnapshot>(HKEY_LOCAL_MACHINE, keys->classKey));
        snapshots.push_back(std::make_unique<RegistryKeySnapshot>(HKEY_LOCAL_MACHINE, keys->overlay));
    }
    ASSERT_EQ(dllInstall(FALSE, L""), S_OK);

    // The read-only class key becomes volatile, held by a volatile subkey.
    UniqueHKey blocked = CreateVolatileKey(ro.classKey);
    ASSERT_TRUE(blocked) << "cannot create a volatile key in HKEY_LOCAL_MACHINE";
    UniqueHKey holder = CreateVolatileKey(ro.classKey + L"\\Holder");
    ASSERT_TRUE(holder);
    {
        UniqueHKey probe;
        LONG refused = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (ro.classKey + L"\\Probe").c_str(), 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, probe.put(), nullptr);
        if (refused == ERROR_SUCCESS) {
            probe.reset();
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, (ro.classKey + L"\\Probe").c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, (ro.classKey + L"\\Holder").c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, ro.classKey.c_str());
            GTEST_SKIP() << "the registry creates a non-volatile key below a volatile one "
                            "(no ERROR_CHILD_MUST_BE_VOLATILE): the key fault cannot be produced";
        }
        ASSERT_EQ(refused, ERROR_CHILD_MUST_BE_VOLATILE);
    }

    EXPECT_EQ(dllInstall(TRUE, L""), E_FAIL);

    // Rows 1 to 4 (the read-write class) and row 5 (the read-only class key, which opened) stand;
    // row 6 failed and nothing after it was written.
    const std::wstring modulePath = library.LoadedPath();
    EXPECT_EQ(ReadString(rw.classKey, L""), rw.overlayName);
    EXPECT_EQ(ReadString(rw.server, L""), modulePath);
    EXPECT_EQ(ReadString(rw.server, L"ThreadingModel"), std::wstring(L"Apartment"));
    EXPECT_EQ(ReadString(rw.overlay, L""), OverlayClassIdText(kReadWriteClass));
    EXPECT_EQ(ReadString(ro.classKey, L""), ro.overlayName);
    EXPECT_FALSE(KeyExists(ro.server));
    EXPECT_FALSE(KeyExists(ro.overlay));
    EXPECT_FALSE(KeyExists(done.classKey));
    EXPECT_FALSE(KeyExists(done.server));
    EXPECT_FALSE(KeyExists(done.overlay));

    // Uninstalling cannot delete the held key, and says S_OK all the same, twice.
    EXPECT_EQ(dllInstall(FALSE, L""), S_OK);
    EXPECT_EQ(dllInstall(FALSE, L""), S_OK);
    for (const std::wstring* key : {&rw.overlay, &rw.server, &rw.classKey}) {
        EXPECT_FALSE(KeyExists(*key)) << Narrow(*key);
    }
    EXPECT_TRUE(KeyExists(ro.classKey));

    holder.reset();
    blocked.reset();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (ro.classKey + L"\\Holder").c_str());
    EXPECT_EQ(dllInstall(FALSE, L""), S_OK);
    for (const ClassKeys* keys : {&rw, &ro, &done}) {
        for (const std::wstring* key : {&keys->overlay, &keys->server, &keys->classKey}) {
            EXPECT_FALSE(KeyExists(*key)) << Narrow(*key);
        }
    }
}
