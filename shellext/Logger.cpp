#include "shellext/Logger.h"

#include "core/Clock.h"
#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "fs/util/PathVector.h"
#include "shellext/ProductKey.h"
#include "util/string/strfmt.h"

#include <shlobj.h>

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// The open file's size and delete-pending state, in one query of the handle.
std::optional<LogFileState> QueryLogFile(HANDLE file)
{
    FILE_STANDARD_INFO info = {};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info)) {
        return std::nullopt;
    }
    return LogFileState{info.EndOfFile.QuadPart, info.DeletePending != FALSE};
}

// The byte whose lock decides who rotates a file: far beyond the end any log reaches, so no read
// or write of the file ever meets it.
constexpr DWORD kRotationLockOffsetHigh = 0x40000000;  // 2^62
constexpr ULONGLONG kRotationLockWaitMs = 2000;

// An exclusive byte-range lock on the open log file itself. Every process that holds the file
// takes it there, of both builds and in every logon session, and the system drops it with the
// handle when its holder ends. A rotation takes milliseconds; a holder that keeps it longer has
// stopped, and the rotation waits for its next try rather than keep the host waiting.
class RotationLock {
public:
    explicit RotationLock(HANDLE logFile) : file(logFile)
    {
        const ULONGLONG deadline = GetTickCount64() + kRotationLockWaitMs;
        for (;;) {
            OVERLAPPED at = {};
            at.OffsetHigh = kRotationLockOffsetHigh;
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
                held = true;
                return;
            }
            if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) {
                return;
            }
            Sleep(1);
        }
    }
    ~RotationLock() { Release(); }
    RotationLock(const RotationLock&) = delete;
    RotationLock& operator=(const RotationLock&) = delete;

    bool Held() const { return held; }
    // Lets go before the file is closed (closing would drop it too).
    void Release()
    {
        if (held) {
            OVERLAPPED at = {};
            at.OffsetHigh = kRotationLockOffsetHigh;
            UnlockFileEx(file, 0, 1, 0, &at);
            held = false;
        }
    }

private:
    HANDLE file;
    bool held = false;
};

// Renames the file of the handle, never replacing a file of the target name.
bool RenameByHandle(HANDLE file, const std::wstring& target)
{
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(rename->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

// Moves the full log away from its name through the open file itself, so that it is the file this
// process holds that moves, whatever the name names by now: to "<name>.old", or, when that name is
// taken (it is never replaced), to a name of its own beside it, where it is marked for deletion.
// Either way the log's name is free at once, also while other processes still hold the full file;
// deleted under the log's name, it would keep that name until its last holder closed it. Those
// holders follow to the new file; the deleted file goes when the last of them lets go.
bool MoveFullLogAside(HANDLE log, const std::wstring& name)
{
    // The log's own handle lacks the DELETE access that moving needs, so that a program that
    // reads the log without sharing its deletion can open it while processes write. A second
    // handle on the same file, not a second open of its name, carries it.
    UniqueFileHandle mover(ReOpenFile(log, DELETE | SYNCHRONIZE, kOpenShareMode, 0));
    if (!mover) {
        return false;
    }
    if (RenameByHandle(mover.get(), name + L".old")) {
        return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) {
        return false;
    }
    const std::wstring ownName = name + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64()) + L".full";
    if (!RenameByHandle(mover.get(), ownName)) {
        return false;
    }
    FILE_DISPOSITION_INFO dispose = {TRUE};
    if (SetFileInformationByHandle(mover.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
        return true;
    }
    // Not deletable: back under the log's name while that is still free, in use until the next try.
    RenameByHandle(mover.get(), name);
    return false;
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

constexpr wchar_t kLogSwitchValue[] = L"ShellExtLog";
// The write position that makes WriteFile append at the file's current end, wherever other
// processes that hold the same file have moved it.
constexpr uint64_t kWriteAtEndOfFile = 0xFFFFFFFFFFFFFFFFull;

// A line up to this long (its CR LF included) is made on the stack.
constexpr size_t kLineOnStackChars = 512;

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

// The one close: with the end line, or without it for a file pending deletion (its write would be
// lost). A close already under way closes the file itself.
void CloseLog(Logger& logger, bool withEndLine)
{
    if (!logger.logHandle || logger.closing) {
        return;
    }
    logger.closing = true;
    if (withEndLine) {
        LogMessage(L"==== end ====");
    }
    logger.appendHandle.reset();
    if (logger.logHandle) {
        logger.logHandle->Close();
    }
    logger.logHandle.reset();
    logger.closing = false;
}

// Another process rotated the log: when the path names another file than the open one by now,
// the open file is closed (its end line goes to the file that was moved aside) and the path's
// file opened. A file the path still names stays open, with the count of rotations noted.
void FollowRotatedLog(Logger& logger)
{
    const LONG rotations = logger.appendGate.Rotations();
    if (WhatLogPathNames(*logger.logHandle) != LogPathTarget::OtherFile) {
        logger.rotationsSeen = rotations;
        return;
    }
    const bool wasRotating = std::exchange(logger.rotating, true);  // no rotation of the file being left
    CloseLog(logger, true);
    logger.OpenLogFile();
    logger.rotating = wasRotating;
}

// One write at the file's end: through the append-only handle, or, without one, at the
// end-of-file position. On Windows the system keeps either whole beside any other writer (one of
// another logon session, whose gate is its own, or one that passed a stalled gate); under Wine
// only the gate does.
void WriteAtEnd(Logger& logger, std::wstring_view text)
{
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (logger.appendHandle) {
        DWORD written = 0;
        WriteFile(logger.appendHandle.get(), text.data(), bytes, &written, nullptr);
    } else {
        logger.logHandle->WriteAt(text.data(), bytes, kWriteAtEndOfFile);
    }
}

// Appends one line with one write at the file's end. A rotation by another process of the
// session, seen inside the gate, is followed first (outside it), so that the line goes to the new
// file; the rotating process moves the file inside the gate, so no line falls in between.
void AppendLine(Logger& logger, std::wstring_view text)
{
    {
        // The gate is the one lock taken inside g_logLock: held for one write, and waited for
        // only so long, so no thread here waits for g_logLock much longer than for a line.
        LogAppendGate::Pass pass(logger.appendGate);
        const bool rotatedElsewhere = !logger.rotating && !logger.closing &&
                                      logger.appendGate.Rotations() != logger.rotationsSeen;
        if (!rotatedElsewhere) {
            WriteAtEnd(logger, text);
            return;
        }
    }
    FollowRotatedLog(logger);
    if (logger.logHandle) {
        LogAppendGate::Pass pass(logger.appendGate);
        WriteAtEnd(logger, text);
    }
}

// The rotation proper, with g_logLock held and `rotating` set.
void RotateHeldLog(Logger& logger)
{
    FileHandle& log = *logger.logHandle;
    RotationLock lock(log.handle);
    if (!lock.Held()) {
        logger.rotationRetryTick = GetTickCount64() + kLogRotationRetryMs;
        return;
    }
    // Under the lock, once more: another process may have rotated this file while this one waited.
    switch (WhatLogPathNames(log)) {
    case LogPathTarget::OtherFile:
        lock.Release();
        FollowRotatedLog(logger);
        return;
    case LogPathTarget::Unknown:
        logger.rotationRetryTick = GetTickCount64() + kLogRotationRetryMs;
        return;
    case LogPathTarget::OpenFile:
        break;
    }
    const std::optional<LogFileState> state = QueryLogFile(log.handle);
    if (state && state->size <= kLogRotateBytes) {
        return;
    }
    bool moved = false;
    {
        // Moved and counted inside the gate: a line of this session either reaches the full file
        // before the move or sees the count and goes to the new file.
        LogAppendGate::Pass pass(logger.appendGate);
        moved = MoveFullLogAside(log.handle, log.path);
        if (moved) {
            logger.appendGate.CountRotation();
        }
    }
    if (!moved) {
        // Held by a program that does not share its deletion: the file stays open and in use,
        // without end and start lines.
        logger.rotationRetryTick = GetTickCount64() + kLogRotationRetryMs;
        return;
    }
    lock.Release();
    CloseLog(logger, true);  // the full file ends with its end line
    logger.OpenLogFile();
}

// The one guarded write path: one line, its CR LF included, then the step its file's state asks
// for.
void WriteLogText(std::wstring_view text) noexcept
{
    Logger* logger = g_logger;
    if (logger == nullptr) {
        return;
    }
    CriticalSectionGuard guard(&g_logLock);
    if (!logger->enabled || !logger->logHandle) {
        return;
    }
    try {
        AppendLine(*logger, text);
        if (!logger->logHandle) {
            return;
        }
        // Flushed after the gate is left: the other processes need not wait for our disk.
        logger->logHandle->Flush();
        // One query of the handle tells both the size and a pending deletion; only when the handle
        // can't answer is the path's size asked.
        std::optional<LogFileState> state = QueryLogFile(logger->logHandle->handle);
        if (!state) {
            state = LogFileState{logger->logHandle->Size(), false};
        }
        ActOnLogFileState(*logger, *state);
    } catch (...) {
        // Out of memory: the line is lost, nothing reaches the caller.
    }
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
        // Without a gate the lines are appended as they come. Opened before the file, and the count
        // of rotations read before it: a rotation in between is seen at the first line.
        appendGate.Open(file);
        rotationsSeen = appendGate.Rotations();
        logHandle = std::make_shared<FileHandle>(file);
        // Attribute reading besides: the file's identity tells whether another process rotated it.
        if (!logHandle->Open(kOpenModeAppend, {.extraAccess = FILE_READ_ATTRIBUTES})) {
            logHandle.reset();
            return false;
        }
        // Every write through a handle that may only append lands at the file's end, which
        // Windows keeps whole beside any other writer, as it does a write at the end-of-file
        // position; of the two, this one costs no more than a plain write under Wine too (measured
        // there: 1.7 against 11 microseconds, a server round trip). Made from the open handle: the
        // same file, whatever its name names by now.
        appendHandle.reset(ReOpenFile(logHandle->handle, FILE_APPEND_DATA | SYNCHRONIZE, kOpenShareMode, 0));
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
    CloseLog(*this, true);
}

void Logger::RotateLogFile()
{
    CriticalSectionGuard guard(&g_logLock);
    if (!logHandle || rotating || GetTickCount64() < rotationRetryTick) {
        return;
    }
    rotating = true;
    try {
        RotateHeldLog(*this);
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
    try {
        const int64_t now = UnixTimeNow();
        if (now != logger->timeTextSecond || logger->timeText.empty()) {
            logger->timeText = LogTimeText(now);
            logger->timeTextSecond = now;
        }
    } catch (...) {
        return;  // out of memory: the line is lost, nothing reaches the caller
    }

    // The line "%S (%s) %s" in one run of the formatter, under its cap: the time text, the tag in
    // parentheses, and the message, formatted once (a "%" in its arguments is not formatted again).
    // A line of usual length stays on the stack; a longer one moves to the heap.
    wchar_t first[kLineOnStackChars];
    StrfmtWriter writer(StrfmtOutput::Wide);
    writer.fixedBuffer = first;
    writer.fixedCapacity = kLineOnStackChars - 2;  // room kept for the line end
    writer.PutNarrow(logger->timeText.data(), static_cast<int64_t>(logger->timeText.size()));
    writer.PutWide(L" (", 2);
    writer.PutWide(logger->tag.data(), static_cast<int64_t>(logger->tag.size()));
    writer.PutWide(L") ", 2);
    va_list args;
    va_start(args, format);
    FormatDirectivesW(writer, format, args);
    va_end(args);
    if (!writer.Complete()) {
        return;  // out of memory: the line is lost
    }
    // The line end goes beyond the cap: a line cut there still ends.
    if (writer.fixedBuffer != nullptr) {
        first[writer.fixedUsed] = L'\r';
        first[writer.fixedUsed + 1] = L'\n';
        WriteLogText(std::wstring_view(first, static_cast<size_t>(writer.fixedUsed) + 2));
    } else if (writer.buffer.Append(L"\r\n", 2, sizeof(wchar_t))) {
        WriteLogText(std::wstring_view(static_cast<const wchar_t*>(writer.buffer.data),
                                       static_cast<size_t>(writer.buffer.size)));
    }
}

void WriteLogLine(const std::wstring& line) noexcept
{
    try {
        WriteLogText(line + L"\r\n");
    } catch (...) {
        // Out of memory: the line is lost, nothing reaches the caller.
    }
}

void ActOnLogFileState(Logger& logger, const LogFileState& state) noexcept
{
    CriticalSectionGuard guard(&g_logLock);
    if (!logger.logHandle) {
        return;
    }
    if (state.size > kLogRotateBytes) {
        logger.RotateLogFile();
    } else if (state.deletePending) {
        CloseLog(logger, false);
    }
}
