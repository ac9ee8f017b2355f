/*
 * Saves a registry key as a tree in memory and restores it, next to small helpers that read, write
 * and delete keys and values. The snapshot's constructor fills the tree through Record; its
 * destructor deletes the present key with DeleteRegistryTree and, if there was one before, writes
 * the tree back through Rebuild. The registry view chosen by the caller has to travel through
 * every open, create and delete, because a 32-bit and a 64-bit view of the same path can be
 * different keys.
 */
#include "RegistrySnapshot.h"

#include "core/UniqueResource.h"

namespace zarn_test {

namespace {

UniqueHKey OpenKey(HKEY root, const std::wstring& path, REGSAM access, REGSAM view)
{
    UniqueHKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, access | view, key.put()) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

std::vector<std::wstring> EnumNames(HKEY key, bool values)
{
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        // Set anew on each pass: the call takes the buffer's capacity here and overwrites it with
        // the length of the name found. A value name has at most 16383 characters, so the buffer
        // also holds its terminator.
        DWORD length = 16384;
        LONG rc = values ? RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr)
                         : RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    return names;
}

std::optional<RegistryValue> QueryValue(HKEY key, const std::wstring& name)
{
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size; the second one fetches the bytes.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RegistryValue value;
    value.type = type;
    value.data.resize(size);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, value.data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The second query stores the size it really delivered, which is smaller if the value shrank
    // between the two calls.
    value.data.resize(size);
    return value;
}

// Copies a key depth first: its values, then each subkey by recursion. A value or subkey that can
// be listed but not read is left out of the copy.
RegistryKeySnapshot::Key Record(HKEY key, const std::wstring& name, REGSAM view)
{
    RegistryKeySnapshot::Key content;
    content.name = name;
    for (const std::wstring& valueName : EnumNames(key, true)) {
        if (std::optional<RegistryValue> value = QueryValue(key, valueName)) {
            content.values.push_back({valueName, value->type, value->data});
        }
    }
    for (const std::wstring& subkeyName : EnumNames(key, false)) {
        UniqueHKey subkey = OpenKey(key, subkeyName, KEY_READ, view);
        if (subkey) {
            content.subkeys.push_back(Record(subkey.get(), subkeyName, view));
        }
    }
    return content;
}

// The counterpart of Record. The topmost name is a whole path and the nested ones are single
// names; RegCreateKeyExW accepts both and creates missing keys in between. A key that cannot be
// created is skipped together with its subtree.
void Rebuild(HKEY parent, const RegistryKeySnapshot::Key& content, REGSAM view)
{
    UniqueHKey key;
    if (RegCreateKeyExW(parent, content.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | view,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (const RegistryKeySnapshot::Value& value : content.values) {
        RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    }
    for (const RegistryKeySnapshot::Key& subkey : content.subkeys) {
        Rebuild(key.get(), subkey, view);
    }
}

// "Software\Quenlo" gives "Software"; a path without a backslash gives the empty string, which
// ends the climb in the constructor.
std::wstring ParentPath(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

RegistryKeySnapshot::RegistryKeySnapshot(HKEY rootKey, const std::wstring& keyPath, REGSAM keyView)
    : root(rootKey), path(keyPath), view(keyView)
{
    // Climb to the highest missing key on the path: removing it removes whatever a test made.
    while (!RegistryKeyExists(root, path, view)) {
        const std::wstring parent = ParentPath(path);
        // With only A present, the path A\B\C first becomes A\B, and then the loop stops because A
        // exists. The destructor thus deletes A\B with all that was made below it and leaves A
        // alone. Returning here keeps content empty, so nothing is rebuilt.
        if (parent.empty() || RegistryKeyExists(root, parent, view)) {
            return;
        }
        path = parent;
    }
    UniqueHKey key = OpenKey(root, path, KEY_READ, view);
    content = Record(key.get(), path, view);
}

RegistryKeySnapshot::~RegistryKeySnapshot()
{
    // Deleting before rebuilding is what removes values and subkeys added during the scope;
    // writing the old ones over the present key would leave the additions in place.
    DeleteRegistryTree(root, path, view);
    if (content) {
        Rebuild(root, *content, view);
    }
}

bool RegistryKeyExists(HKEY root, const std::wstring& path, REGSAM view)
{
    // The test is whether the key opens for reading, so one that denies read access counts as
    // missing.
    return static_cast<bool>(OpenKey(root, path, KEY_READ, view));
}

std::optional<RegistryValue> ReadRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                                               REGSAM view)
{
    UniqueHKey key = OpenKey(root, path, KEY_READ, view);
    if (!key) {
        return std::nullopt;
    }
    return QueryValue(key.get(), name);
}

std::optional<std::wstring> ReadRegistryString(HKEY root, const std::wstring& path, const std::wstring& name,
                                               REGSAM view)
{
    std::optional<RegistryValue> value = ReadRegistryValue(root, path, name, view);
    if (!value || value->type != REG_SZ) {
        return std::nullopt;
    }
    std::wstring text(reinterpret_cast<const wchar_t*>(value->data.data()), value->data.size() / sizeof(wchar_t));
    // The stored size normally includes the terminator, but the registry does not enforce that: a
    // string may have none or several, and all of these come out as the same text.
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

std::vector<std::wstring> RegistryValueNames(HKEY root, const std::wstring& path, REGSAM view)
{
    UniqueHKey key = OpenKey(root, path, KEY_READ, view);
    return key ? EnumNames(key.get(), true) : std::vector<std::wstring>();
}

std::vector<std::wstring> RegistrySubkeyNames(HKEY root, const std::wstring& path, REGSAM view)
{
    UniqueHKey key = OpenKey(root, path, KEY_READ, view);
    return key ? EnumNames(key.get(), false) : std::vector<std::wstring>();
}

bool WriteRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type, const void* data,
                        DWORD size, REGSAM view)
{
    UniqueHKey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | view, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool WriteRegistryDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value, REGSAM view)
{
    return WriteRegistryValue(root, path, name, REG_DWORD, &value, sizeof value, view);
}

bool WriteRegistryString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text,
                         REGSAM view)
{
    // The size is in bytes and covers the terminator: "ab" is written as 3 * 2 = 6 bytes.
    return WriteRegistryValue(root, path, name, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), view);
}

bool DeleteRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view)
{
    UniqueHKey key = OpenKey(root, path, KEY_SET_VALUE, view);
    if (!key) {
        return true;
    }
    LONG rc = RegDeleteValueW(key.get(), name.c_str());
    // A value that was not there counts as success, since the wanted state is reached either way.
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool DeleteRegistryTree(HKEY root, const std::wstring& path, REGSAM view)
{
    UniqueHKey key = OpenKey(root, path, KEY_ALL_ACCESS, view);
    if (!key) {
        return true;
    }
    // RegDeleteKeyExW refuses a key that still has subkeys, so the children go first. Their names
    // are collected before any is deleted, because each deletion would shift the indices of a
    // running enumeration.
    for (const std::wstring& subkey : EnumNames(key.get(), false)) {
        DeleteRegistryTree(key.get(), subkey, view);
    }
    // Closed before the deletion: a deleted key lingers until its last handle is closed.
    key.reset();
    return RegDeleteKeyExW(root, path.c_str(), view, 0) == ERROR_SUCCESS;
}

}  // namespace zarn_test
