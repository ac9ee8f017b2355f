/*
 * Starts cmd.exe by its full path in the system folder and keeps both returned handles in the
 * object's members.
 */
#include "support/CmdProcess.h"

#include <string>

namespace zarn_test {

CmdProcess::CmdProcess(DWORD creationFlags)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c exit";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may modify the command line in place, so it needs a writable buffer.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr, &startup,
                       &info)) {
        process.reset(info.hProcess);
        thread.reset(info.hThread);
        id = info.dwProcessId;
    }
}

}  // namespace zarn_test
