#pragma once
// Registry fixtures: tests change the real registry of the private Wine prefix (the overlay
// switch, the log switch, the HKLM registration) and must leave it as they found it.

#include "core/StdAfx.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn_test {

// Records a key with all its values and subkeys, or that it is missing, and puts it back exactly
// so at the end of scope. When the key is missing, the highest missing key on its path is
// recorded instead, so that keys a test creates along the way are removed again.
// view: 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY.
class RegistryKeySnapshot {
public:
    RegistryKeySnapshot(HKEY rootKey, const std::wstring& keyPath, REGSAM keyView = 0);
    ~RegistryKeySnapshot();
    RegistryKeySnapshot(const RegistryKeySnapshot&) = delete;
    RegistryKeySnapshot& operator=(const RegistryKeySnapshot&) = delete;

    struct Value {
        std::wstring name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    struct Key {
        std::wstring name;
        std::vector<Value> values;
        std::vector<Key> subkeys;
    };

private:
    HKEY root;
    std::wstring path;  // the recorded key
    REGSAM view;
    std::optional<Key> content;  // empty: the key was missing
};

struct RegistryValue {
    DWORD type = 0;
    std::vector<BYTE> data;
};

bool RegistryKeyExists(HKEY root, const std::wstring& path, REGSAM view = 0);
// The value, or nothing when the key or the value is missing.
std::optional<RegistryValue> ReadRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                                               REGSAM view = 0);
// A REG_SZ value's text without its terminator; nothing when missing or of another type.
std::optional<std::wstring> ReadRegistryString(HKEY root, const std::wstring& path, const std::wstring& name,
                                               REGSAM view = 0);
// The names of a key's values (the default value as the empty name) and of its subkeys.
std::vector<std::wstring> RegistryValueNames(HKEY root, const std::wstring& path, REGSAM view = 0);
std::vector<std::wstring> RegistrySubkeyNames(HKEY root, const std::wstring& path, REGSAM view = 0);

// Creates the key when missing and sets the value.
bool WriteRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type, const void* data,
                        DWORD size, REGSAM view = 0);
bool WriteRegistryDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value, REGSAM view = 0);
// REG_SZ with its terminator.
bool WriteRegistryString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text,
                         REGSAM view = 0);
bool DeleteRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view = 0);
// Deletes the key with everything below it; true also when it was missing.
bool DeleteRegistryTree(HKEY root, const std::wstring& path, REGSAM view = 0);

}  // namespace zarn_test
