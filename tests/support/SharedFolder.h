#pragma once
// Fixture shared folders as the Quenlo Zarn application leaves them: the marker file
// ".zarn\ID" and the bencoded folder description ".zarn\FolderType" in the root.

#include "core/StdAfx.h"

#include <string>

namespace zarn_test {

// The Windows user name of this process (GetUserNameW), as UTF-8.
std::string CurrentUserUtf8();

// A description dictionary: "type" and "mode" as integers, "owner" as a byte string.
std::string FolderDescription(int type, int mode, const std::string& owner);

// A description dictionary of exactly `bytes` bytes: the entries given (bencoded, without the
// dictionary's 'd' and 'e') after keys the library ignores, small integers and one byte string
// that takes the rest. `bytes` must leave room for at least 64 bytes of such keys.
std::string DescriptionOfSize(const std::string& entries, size_t bytes);

// Makes root a shared-folder root: creates root, root\.zarn\ID (empty) and, unless description
// is empty, root\.zarn\FolderType holding it.
void MakeSharedFolder(const std::wstring& root, const std::string& description);

// The product key of the current user that holds EnableOverlay and ShellExtLog.
inline constexpr wchar_t kProductKey[] = L"Software\\Quenlo\\Zarn";

}  // namespace zarn_test
