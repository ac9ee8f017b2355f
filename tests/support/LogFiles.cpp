/*
 * Finds the diagnostic log under the roaming application data and keeps files out of the way for a
 * scope. FileBackup renames a file on construction and its destructor renames it back;
 * LogFilesBackup does so for the log and its companion. An unknown folder gives empty paths, which
 * turn both steps into no-ops.
 */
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

FileBackup::FileBackup(std::wstring filePath) : path(std::move(filePath))
{
    if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    wchar_t suffix[64];
    // The kept name differs only by a suffix, so the file stays in its folder; process id and tick
    // count keep the names of separate runs apart.
    swprintf(suffix, 64, L".kept-%lu-%lu", GetCurrentProcessId(), GetTickCount());
    std::wstring saved = path + suffix;
    if (MoveFileExW(path.c_str(), saved.c_str(), MOVEFILE_WRITE_THROUGH)) {
        savedPath = saved;
    }
}

FileBackup::~FileBackup()
{
    if (path.empty()) {
        return;
    }
    DeleteFileW(path.c_str());
    if (!savedPath.empty()) {
        MoveFileExW(savedPath.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING);
    }
}

LogFilesBackup::LogFilesBackup()
    : log(DiagnosticLogPath()), old(DiagnosticLogPath().empty() ? std::wstring() : DiagnosticLogPath() + L".old")
{
}

}  // namespace zarn_test
