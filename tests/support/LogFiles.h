#pragma once
// The diagnostic log's files where the library finds them, and keeping them aside for a scope, so
// that a test or benchmark that logs leaves the user's log as it was.

#include "core/StdAfx.h"

#include <string>

namespace zarn_test {

// "<roaming app data>\Quenlo Zarn" and "<that>\ShellExtIO.log", as the library finds them now
// (empty when there is no roaming application-data folder).
std::wstring DiagnosticLogFolder();
std::wstring DiagnosticLogPath();

// Moves an existing file aside; at the end of scope deletes whatever the scope left at the path
// and moves the original back.
class FileBackup {
public:
    explicit FileBackup(std::wstring filePath);
    ~FileBackup();
    FileBackup(const FileBackup&) = delete;
    FileBackup& operator=(const FileBackup&) = delete;

private:
    std::wstring path;
    std::wstring savedPath;  // empty when there was no file
};

// The log file and its ".old" companion, kept aside for the scope.
class LogFilesBackup {
public:
    LogFilesBackup();

private:
    FileBackup log;
    FileBackup old;
};

}  // namespace zarn_test
