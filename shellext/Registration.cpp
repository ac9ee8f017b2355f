#include "shellext/Registration.h"

#include "core/NoThrowBoundary.h"
#include "core/UniqueResource.h"
#include "shellext/ClassIds.h"
#include "shellext/DllMain.h"
#include "shellext/Logger.h"
#include "shellext/ModuleFileName.h"
#include "util/string/strfmt.h"

#include <shlobj.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace {

// Three classes with four rows each, plus the end row: 3 * 4 + 1 = 13. The filling loop checks no
// bounds, so a further class or row must raise this number.
constexpr size_t kRegistrationRows = 13;
using RegistrationTable = std::array<RegistrationRow, kRegistrationRows>;

constexpr wchar_t kClassKeyFormat[] = L"CLSID\\%s";
constexpr wchar_t kServerKeyFormat[] = L"CLSID\\%s\\InprocServer32";
constexpr wchar_t kNewDllSuffix[] = L"_new.dll";

// What each class registers: its class-identifier text, overlay-identifier name and key.
struct RegisteredClass {
    std::wstring_view clsidText;
    std::wstring_view overlayName;
    std::wstring_view overlayKey;
};

// In the order read-write folder, read-only folder, done.
constexpr RegisteredClass kRegisteredClasses[] = {
    {g_clsidTextRW, g_overlayNameRW, g_overlayKeyRW},
    {g_clsidTextRO, g_overlayNameRO, g_overlayKeyRO},
    {g_clsidTextDone, g_overlayNameDone, g_overlayKeyDone},
};

// The class and server keys keep their "%s" here and KeyText fills it in later. The prefix thus
// becomes part of a format and must hold no "%".
RegistrationTable BuildRegistrationTable()
{
    const std::wstring modulePath = RegisteredModulePath(ModuleFileName(g_moduleHandle));
    const std::wstring classKey = std::wstring(g_classesKeyPrefix) + kClassKeyFormat;
    const std::wstring serverKey = std::wstring(g_classesKeyPrefix) + kServerKeyFormat;
    RegistrationTable table;
    size_t row = 0;
    for (const RegisteredClass& cls : kRegisteredClasses) {
        const std::wstring clsid(cls.clsidText);
        table[row++] = {HKEY_LOCAL_MACHINE, classKey, L"", REG_SZ, clsid, std::wstring(cls.overlayName)};
        table[row++] = {HKEY_LOCAL_MACHINE, serverKey, L"", REG_SZ, clsid, modulePath};
        table[row++] = {HKEY_LOCAL_MACHINE, serverKey, L"ThreadingModel", REG_SZ, clsid, L"Apartment"};
        table[row++] = {HKEY_LOCAL_MACHINE, std::wstring(cls.overlayKey), L"", REG_SZ, L"", clsid};
    }
    // The null root key ends Install's loop.
    table[row] = {nullptr, L"", L"", REG_SZ, L"", L""};
    return table;
}

// A row without an argument, such as an overlay key, is taken literally and never passes through
// the formatter.
std::wstring KeyText(const RegistrationRow& row)
{
    return row.formatArgument.empty() ? row.keyFormat : StringFormat(row.keyFormat.c_str(), row.formatArgument.c_str());
}

void NotifyAssociationsChanged()
{
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace

std::wstring RegisteredModulePath(const std::wstring& modulePath)
{
    // Less the terminating null: 8 characters.
    constexpr size_t suffixLength = sizeof(kNewDllSuffix) / sizeof(wchar_t) - 1;
    // Case-sensitive, and a name must remain before the suffix: "C:\a\zarn_new.dll" (17
    // characters) keeps its first 9 and becomes "C:\a\zarn.dll", while a bare "_new.dll" is
    // returned unchanged.
    if (modulePath.size() > suffixLength &&
        modulePath.compare(modulePath.size() - suffixLength, suffixLength, kNewDllSuffix) == 0) {
        return modulePath.substr(0, modulePath.size() - suffixLength) + L".dll";
    }
    return modulePath;
}

// The pointer stays valid until the library unloads. When building throws, nothing is kept and the
// next call builds again.
const RegistrationRow* GetRegistrationTable()
{
    // Built once, thread-safely; a thread arriving meanwhile waits.
    static const RegistrationTable table = BuildRegistrationTable();
    return table.data();
}

bool Install()
{
    // Fetched before Uninstall, so that running out of memory while building leaves the existing
    // registration untouched.
    const RegistrationRow* row = GetRegistrationTable();
    Uninstall();
    for (; row->rootKey != nullptr; ++row) {
        const std::wstring keyText = KeyText(*row);
        UniqueHKey key;
        if (::RegCreateKeyExW(row->rootKey, keyText.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                              key.put(), nullptr) != ERROR_SUCCESS) {
            // Rows written before this one stay in the registry.
            return false;
        }
        // A value that cannot be set does not stop the installation.
        const DWORD bytes = static_cast<DWORD>((row->valueData.size() + 1) * sizeof(wchar_t));
        ::RegSetValueExW(key.get(), row->valueName.c_str(), 0, row->valueType,
                         reinterpret_cast<const BYTE*>(row->valueData.c_str()), bytes);
    }
    NotifyAssociationsChanged();
    return true;
}

bool Uninstall()
{
    const std::wstring classesKeyPrefix(g_classesKeyPrefix);
    for (const RegisteredClass& cls : kRegisteredClasses) {
        const std::wstring clsid(cls.clsidText);
        // The InprocServer32 key goes before its class key: RegDeleteKeyW removes only keys
        // without subkeys. Every failure (missing key, no rights) is ignored.
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, std::wstring(cls.overlayKey).c_str());
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (classesKeyPrefix + StringFormat(kServerKeyFormat, clsid.c_str())).c_str());
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (classesKeyPrefix + StringFormat(kClassKeyFormat, clsid.c_str())).c_str());
    }
    NotifyAssociationsChanged();
    return true;
}

STDAPI DllInstall(BOOL bInstall, PCWSTR pszCmdLine) noexcept
{
    // Only building the table or a key text can throw: memory ran out.
    return CallNoThrow(E_OUTOFMEMORY, [&] {
        const std::wstring commandLine = pszCmdLine != nullptr ? pszCmdLine : L"";
        if (commandLine == L"S") {
            // Set before the work starts and for uninstalling too; it lasts as long as the library
            // is loaded. The match is exact: "s" changes nothing.
            g_logRoot = HKEY_LOCAL_MACHINE;
        }
        const bool done = bInstall ? Install() : Uninstall();
        return done ? S_OK : E_FAIL;
    });
}
