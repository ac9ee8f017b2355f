#include "SharedFolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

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
    return "d4:modei" + std::to_string(mode) + "e5:owner" + std::to_string(owner.size()) + ":" + owner +
           "4:typei" + std::to_string(type) + "ee";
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
