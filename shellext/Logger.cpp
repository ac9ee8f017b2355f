#include "shellext/Logger.h"

#include "core/Clock.h"
#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "fs/util/PathVector.h"
#include "util/string/strfmt.h"

#include <shlobj.h>

#include <cstdarg>
#include <cstdlib>

CRITICAL_SECTION g_logLock;

namespace {

// What the path of the open log names now, told by volume and file index: the open file, or
// another (or none) because another process rotated the log or it was moved away.
enum class LogPathTarget { OpenFile, OtherFile, Unknown };

LogPathTarget WhatLogPathNames(const FileHandle& log)
{
    BY_HANDLE_FILE_INFORMATION open = {};
    if (!GetFileInformationByHandle(log.handle, &open)) {
        return LogPathTarget::Unknown;
    }
    // Opened without access: no sharing mode of another opener refuses it.
    UniqueFileHandle named(CreateFileW(log.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (!named) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? LogPathTarget::OtherFile : LogPathTarget::Unknown;
    }
    BY_HANDLE_FILE_INFORMATION current = {};
    if (!GetFileInformationByHandle(named.get(), &current)) {
        return LogPathTarget::Unknown;
    }
    const bool same = open.dwVolumeSerialNumber == current.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == current.nFileIndexHigh && open.nFileIndexLow == current.nFileIndexLow;
    return same ? LogPathTarget::OpenFile : LogPathTarget::OtherFile;
}

enum class FullLogStep {
    None,    // not above the limit, or a rotation that could not happen waits for its next try
    Rotate,  // move the open file aside and start a new one
    MoveOn,  // another process rotated it: close the open file and open the one the path names
};

// The open handle tells the file's size without a lookup; only above the limit are the path and
// its identity asked (a file handle's own size query looks its path up again: a directory search,
// several round trips to the file system, more than the line's write and flush together). Without
// an identity the path's size decides, as it always did.
FullLogStep NextStepOfFullLog(Logger& logger)
{
    FileHandle& log = *logger.logHandle;
    LARGE_INTEGER size = {};
    const bool sizeKnown = GetFileSizeEx(log.handle, &size) != FALSE;
    if ((sizeKnown && size.QuadPart <= kLogRotateBytes) || GetTickCount64() < logger.rotationRetryTick) {
        return FullLogStep::None;
    }
    switch (WhatLogPathNames(log)) {
    case LogPathTarget::OtherFile:
        return FullLogStep::MoveOn;
    case LogPathTarget::OpenFile:
        if (sizeKnown) {
            return FullLogStep::Rotate;
        }
        break;
    case LogPathTarget::Unknown:
        break;
    }
    return log.Size() > kLogRotateBytes ? FullLogStep::Rotate : FullLogStep::None;
}

// Gives g_logLock the life of the library: initialised while it loads, before any entry point
// runs, and deleted at unload, after the process detach has freed the logger.
struct LogLockLifetime {
    LogLockLifetime() { InitializeCriticalSection(&g_logLock); }
    ~LogLockLifetime() { DeleteCriticalSection(&g_logLock); }
    LogLockLifetime(const LogLockLifetime&) = delete;
    LogLockLifetime& operator=(const LogLockLifetime&) = delete;
};
LogLockLifetime g_logLockLifetime;

constexpr wchar_t kProductKey[] = L"Software\\Quenlo\\Zarn";
constexpr wchar_t kLogSwitchValue[] = L"ShellExtLog";
constexpr int32_t kAppendMode = 4;
// The write position that makes WriteFile append at the file's current end (FILE_APPEND_DATA
// semantics), wherever other processes that hold the same file have moved it.
constexpr uint64_t kWriteAtEndOfFile = 0xFFFFFFFFFFFFFFFFull;

struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

// The switch: on exactly when the value exists, is a REG_DWORD and is not 0. Any registry failure
// reads as off.
bool ReadLogSwitch()
{
    UniqueHKey key;
    if (RegOpenKeyExW(g_logRoot.load(), kProductKey, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof value;
    const LSTATUS status = RegQueryValueExW(key.get(), kLogSwitchValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                            &size);
    return status == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

// Fills the log's folder and file from the roaming application-data folder; both stay empty
// when that can't be found. Done when the file is first opened, not when the logger is made: a
// process whose log is off never pays for the shell's folder lookup.
void FindLogPlace(Logger& logger)
{
    wchar_t appData[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) {
        logger.folder = std::wstring(appData) + L"\\Quenlo Zarn";
        logger.file = logger.folder + L"\\ShellExtIO.log";
    }
}

// Closes a file that is pending deletion without the end line (its write would find the file
// still pending and be lost). A close already under way closes the file itself.
void DropLogFile(Logger& logger)
{
    if (logger.closing || !logger.logHandle) {
        return;
    }
    logger.closing = true;
    logger.logHandle->Close();
    logger.logHandle.reset();
    logger.closing = false;
}

}  // namespace

Logger* g_logger = nullptr;
std::atomic<HKEY> g_logRoot{HKEY_CURRENT_USER};

std::wstring LogTagFor(const std::wstring& exePath, DWORD processId)
{
    const size_t separator = exePath.find_last_of(L"\\/");
    const std::wstring name = separator == std::wstring::npos ? exePath : exePath.substr(separator + 1);
    return StringFormat(L"%s:%d", name.c_str(), static_cast<int32_t>(processId));
}

std::string LogTimeText(int64_t unixSeconds)
{
    const FILETIME fileTime = UnixTimeToFileTime(unixSeconds);
    SYSTEMTIME utc{};
    FileTimeToSystemTime(&fileTime, &utc);
    return FormatLocalTime(utc);
}

Logger::Logger()
{
    if (g_logger == nullptr) {
        g_logger = this;
    }
    try {
        wchar_t exePath[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exePath, MAX_PATH);
        tag = LogTagFor(exePath, GetCurrentProcessId());
    } catch (...) {
        // Without memory for the tag the lines carry none.
        tag.clear();
    }
    RefreshLogSwitch();
}

Logger::~Logger()
{
    CriticalSectionGuard guard(&g_logLock);
    CloseLogFile();
    if (g_logger == this) {
        g_logger = nullptr;
    }
}

bool Logger::OpenLogFile()
{
    CriticalSectionGuard guard(&g_logLock);
    if (logHandle) {
        return true;
    }
    try {
        if (file.empty()) {
            FindLogPlace(*this);
        }
        if (!IsCloudPath(folder)) {
            // Only the last level is made; a missing parent makes the open below fail.
            const DWORD attributes = GetFileAttributesW(folder.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                CreateDirectoryW(folder.c_str(), nullptr);
            }
        }
        logHandle = std::make_shared<FileHandle>(file);
        // Attribute reading besides: the file's identity tells whether another process rotated it.
        if (!logHandle->Open(kAppendMode, false, 0, FILE_READ_ATTRIBUTES, false)) {
            logHandle.reset();
            return false;
        }
        // Without a gate the lines are appended as they come.
        appendGate.Open(file);
    } catch (...) {
        logHandle.reset();
        return false;
    }
    LogMessage(L"=== start ===");
    return true;
}

void Logger::CloseLogFile()
{
    CriticalSectionGuard guard(&g_logLock);
    if (!logHandle || closing) {
        return;
    }
    closing = true;
    LogMessage(L"==== end ====");
    if (logHandle) {
        logHandle->Close();
    }
    logHandle.reset();
    closing = false;
}

void Logger::RotateLogFile()
{
    CriticalSectionGuard guard(&g_logLock);
    if (!logHandle || rotating) {
        return;
    }
    rotating = true;
    try {
        const FullLogStep step = NextStepOfFullLog(*this);
        if (step == FullLogStep::MoveOn) {
            CloseLogFile();  // the end line goes to the file that was moved aside
            OpenLogFile();
        } else if (step == FullLogStep::Rotate) {
            const std::wstring name = logHandle->path;
            const std::wstring oldName = name + L".old";
            // Moved aside while still open (the log and its peers share its deletion), never
            // replacing an existing ".old": the full file is deleted instead. When another program
            // holds it without sharing its deletion, neither works: the file then stays open and
            // in use, without end and start lines, and the rotation waits for its next try.
            if (MoveFileExW(name.c_str(), oldName.c_str(), MOVEFILE_WRITE_THROUGH) || DeleteFileW(name.c_str())) {
                CloseLogFile();  // the full file ends with its end line
                OpenLogFile();
            } else {
                rotationRetryTick = GetTickCount64() + kLogRotationRetryMs;
            }
        }
    } catch (...) {
        // Out of memory for the names: the file stays as it is; the next line tries again.
    }
    rotating = false;
}

void RefreshLogSwitch() noexcept
{
    CriticalSectionGuard guard(&g_logLock);
    Logger* logger = g_logger;
    if (logger == nullptr) {
        return;
    }
    const bool on = ReadLogSwitch();
    if (on == logger->enabled) {
        return;
    }
    if (on) {
        // Enabled first, so that the start line is written.
        logger->enabled = true;
        logger->enabled = logger->OpenLogFile();
    } else {
        logger->CloseLogFile();
        logger->enabled = false;
    }
}

void LogMessage(const wchar_t* format, ...) noexcept
{
    CriticalSectionGuard guard(&g_logLock);
    Logger* logger = g_logger;
    if (logger == nullptr || !logger->enabled) {
        return;
    }

    StrfmtWriter writer(StrfmtOutput::Wide);
    va_list args;
    va_start(args, format);
    FormatDirectivesW(writer, format, args);
    va_end(args);
    const std::unique_ptr<wchar_t, FreeDeleter> message(writer.buffer.DetachW());

    try {
        const std::string timeText = LogTimeText(UnixTimeNow());
        // The message enters through "%s": a "%" in it is not formatted a second time.
        const std::wstring line = StringFormat(L"%S (%s) %s", timeText.c_str(), logger->tag.c_str(),
                                               message ? message.get() : L"");
        WriteLogLine(line);
    } catch (...) {
        // Out of memory: the line is lost, nothing reaches the caller.
    }
}

void WriteLogLine(const std::wstring& line) noexcept
{
    Logger* logger = g_logger;
    if (logger == nullptr) {
        return;
    }
    CriticalSectionGuard guard(&g_logLock);
    if (!logger->enabled || !logger->logHandle) {
        return;
    }
    WriteLogLineTo(*logger, line, logger->logHandle->IsDeletePending());
}

void WriteLogLineTo(Logger& logger, const std::wstring& line, bool deletePending) noexcept
{
    CriticalSectionGuard guard(&g_logLock);
    if (!logger.enabled || !logger.logHandle) {
        return;
    }
    if (deletePending) {
        DropLogFile(logger);
        return;
    }
    try {
        // Another process may have rotated the log since the last line here: this line belongs
        // to the new file. Not so the end line of a close, nor the lines of a rotation.
        if (!logger.rotating && !logger.closing && NextStepOfFullLog(logger) == FullLogStep::MoveOn) {
            logger.rotating = true;
            logger.CloseLogFile();
            logger.OpenLogFile();
            logger.rotating = false;
            if (!logger.logHandle) {
                return;
            }
        }
        const std::wstring text = line + L"\r\n";
        const uint32_t bytes = static_cast<uint32_t>(text.size() * sizeof(wchar_t));
        {
            // The gate is the one lock taken inside g_logLock: held for one write, and waited for
            // only so long, so no thread here waits for g_logLock much longer than for a line.
            LogAppendGate::Pass pass(logger.appendGate);
            // One write per line: lines never mix, in this process or with others appending too.
            // Alone at the end, the line goes there by a plain write, which costs Wine no round
            // trip to its server (a write at the end-of-file position does). Without the gate the
            // write at the end-of-file position is what keeps lines apart (on Windows it does).
            if (pass.Held() && SetFilePointerEx(logger.logHandle->handle, LARGE_INTEGER{}, nullptr, FILE_END)) {
                logger.logHandle->Write(text.data(), bytes);
            } else {
                logger.logHandle->WriteAt(text.data(), bytes, kWriteAtEndOfFile);
            }
        }
        // Flushed after the gate is left: the other processes need not wait for our disk.
        logger.logHandle->Flush();
    } catch (...) {
        return;
    }
    logger.RotateLogFile();
}
