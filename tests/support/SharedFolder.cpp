/*
 * Builds the files that mark a folder as shared: bencoded descriptions are composed as plain
 * strings, and MakeSharedFolder writes one below the root beside an empty marker file.
 */
#include "SharedFolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace zarn_test {

std::string CurrentUserUtf8()
{
    wchar_t name[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(name, &length)) {
        return {};
    }
    return Narrow(name);
}

std::string FolderDescription(int type, int mode, const std::string& owner)
{
    // Mode 1, owner "ann" and type 2 give "d4:modei1e5:owner3:ann4:typei2ee". The keys stand in
    // sorted order, as bencoding demands, and the owner's length counts UTF-8 bytes, not
    // characters.
    return "d4:modei" + std::to_string(mode) + "e5:owner" + std::to_string(owner.size()) + ":" + owner + "4:typei" +
           std::to_string(type) + "ee";
}

std::string DescriptionOfSize(const std::string& entries, size_t bytes)
{
    std::string ignored;
    char key[32];
    // Each round adds 11 bytes, such as "6:k00012i2e", and the loop stops once 64 bytes or fewer
    // remain for the last key.
    for (int i = 0; ignored.size() + entries.size() + 2 + 64 < bytes; ++i) {
        std::snprintf(key, sizeof key, "6:k%05di%de", i, i % 10);
        ignored += key;
    }
    // The last key "1:~" holds a byte string "<length>:<bytes>" whose length field counts too.
    const size_t rest = bytes - 2 - entries.size() - ignored.size() - 3;
    // The digits, the colon and the bytes must fill rest exactly: a rest of 60 is met by length
    // 57, as 2 + 1 + 57 = 60.
    for (size_t length = rest; length > 0; --length) {
        if (std::to_string(length).size() + 1 + length == rest) {
            return "d" + ignored + "1:~" + std::to_string(length) + ":" + std::string(length, '.') + entries + "e";
        }
    }
    ADD_FAILURE() << "no description of " << bytes << " bytes holds " << entries;
    return {};
}

void MakeSharedFolder(const std::wstring& root, const std::string& description)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(root), ignored);
    WriteFileBytes(root + L"\\.zarn\\ID", "");
    if (!description.empty()) {
        WriteFileBytes(root + L"\\.zarn\\FolderType", description);
    }
}

}  // namespace zarn_test
