/*
 * Gives the end-to-end tests the values they compare the real DLL against, and the means to
 * register it. The expected class ids, overlay names and registry keys are all derived in
 * TextsOfRelease from a version triple; ThisRelease and OtherRelease only choose the triple.
 * DllPath turns the build's path into one that can go into the arguments of RunRegsvr32, which
 * blocks until the child ends or is killed. No state is kept between calls.
 */
#include "E2eSupport.h"

#include "core/UniqueResource.h"

#include <shlobj.h>

#include <cwchar>

#ifndef ZARN_DLL_PATH
#error "ZARN_DLL_PATH names the DLL under test (set by the build)"
#endif

namespace zarn_e2e {

std::wstring BuildTreePath(const char* unixPath)
{
    // The build passes its paths as Unix paths, which Wine shows under drive Z:.
    std::wstring path;
    for (const char* p = unixPath; *p != '\0'; ++p) {
        // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of
        // sign-extending it to 0xFFE9.
        path.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    }
    // Only an absolute path gets the drive; a relative one stays relative.
    if (!path.empty() && path[0] == L'\\') {
        path = L"Z:" + path;
    }
    return path;
}

std::wstring DllPath()
{
    return BuildTreePath(ZARN_DLL_PATH);
}

ReleaseTexts TextsOfRelease(int major, int minor, int patch)
{
    // Index 2 of release 2.8.0 gives {7C2E4D02-A9B1-0000-0802-3F60B8E21D47}: patch fills the third
    // group, minor then major the fourth.
    auto clsid = [&](int index) {
        wchar_t text[64];
        std::swprintf(text, 64, L"{7C2E4D%02X-A9B1-%04X-%02X%02X-3F60B8E21D47}", index, patch, minor, major);
        return std::wstring(text);
    };
    wchar_t version[64];
    std::swprintf(version, 64, L"%d.%d.%d", major, minor, patch);
    const std::wstring product = std::wstring(L" !Quenlo Zarn ") + version;
    const std::wstring keyPrefix = std::wstring(kOverlayIdentifiersKey) + L"\\";
    ReleaseTexts texts;
    texts.clsidRW = clsid(2);
    texts.clsidRO = clsid(3);
    texts.clsidDone = clsid(4);
    texts.nameRW = product + L"RW";
    texts.nameRO = product + L"RO";
    texts.nameDone = product + L"Done";
    texts.keyRW = keyPrefix + texts.nameRW;
    texts.keyRO = keyPrefix + texts.nameRO;
    texts.keyDone = keyPrefix + texts.nameDone;
    return texts;
}

ReleaseTexts ThisRelease()
{
    return TextsOfRelease(kVersionMajor, kVersionMinor, kVersionPatch);
}

ReleaseTexts OtherRelease()
{
    // The two triples differ in their major number, so no class id or name of one release equals
    // one of the other.
    return kVersionMajor == 3 ? TextsOfRelease(2, 8, 0) : TextsOfRelease(3, 0, 2);
}

std::wstring ClassKey(const std::wstring& clsidText)
{
    return L"Software\\Classes\\CLSID\\" + clsidText;
}

DWORD RunRegsvr32(const std::wstring& arguments)
{
    wchar_t system[MAX_PATH] = {};
#ifdef _WIN64
    GetSystemDirectoryW(system, MAX_PATH);
#else
    GetSystemWow64DirectoryW(system, MAX_PATH);
#endif
    std::wstring commandLine = L"\"" + std::wstring(system) + L"\\regsvr32.exe\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the mutable buffer. With no
    // application name given, the quoted first token selects the program.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return ~0u;
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    // A regsvr32 stuck for a minute, say behind a dialog, is killed, and the caller gets ~0u, not
    // the 99.
    if (WaitForSingleObject(processHandle.get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(processHandle.get(), 99);
        return ~0u;
    }
    DWORD exitCode = ~0u;
    GetExitCodeProcess(processHandle.get(), &exitCode);
    return exitCode;
}

std::wstring LogFilePath()
{
    wchar_t appData[MAX_PATH] = {};
    // FALSE means the folder is not created; on failure the caller gets an empty path.
    if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) {
        return std::wstring();
    }
    return std::wstring(appData) + L"\\Quenlo Zarn\\ShellExtIO.log";
}

}  // namespace zarn_e2e
