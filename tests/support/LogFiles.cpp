#include "LogFiles.h"

#include <shlobj.h>

#include <cwchar>

namespace zarn_test {

std::wstring DiagnosticLogFolder()
{
    wchar_t appData[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) {
        return {};
    }
    return std::wstring(appData) + L"\\Quenlo Zarn";
}

std::wstring DiagnosticLogPath()
{
    std::wstring folder = DiagnosticLogFolder();
    return folder.empty() ? std::wstring() : folder + L"\\ShellExtIO.log";
}

FileBackup::FileBackup(std::wstring path) : path_(std::move(path))
{
    if (path_.empty() || GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    wchar_t suffix[64];
    swprintf(suffix, 64, L".kept-%lu-%lu", GetCurrentProcessId(), GetTickCount());
    std::wstring saved = path_ + suffix;
    if (MoveFileExW(path_.c_str(), saved.c_str(), MOVEFILE_WRITE_THROUGH)) {
        savedPath_ = saved;
    }
}

FileBackup::~FileBackup()
{
    if (path_.empty()) {
        return;
    }
    DeleteFileW(path_.c_str());
    if (!savedPath_.empty()) {
        MoveFileExW(savedPath_.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING);
    }
}

LogFilesBackup::LogFilesBackup()
    : log_(DiagnosticLogPath()), old_(DiagnosticLogPath().empty() ? std::wstring() : DiagnosticLogPath() + L".old")
{
}

}  // namespace zarn_test
