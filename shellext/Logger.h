#pragma once
// The diagnostic log: one UTF-16LE line per event, appended to
// "<roaming app data>\Quenlo Zarn\ShellExtIO.log" while the registry switch ShellExtLog is on.
// One logger per process, reached through g_logger and guarded by g_logLock. Nothing of the log
// ever reaches the caller: every failure is silent.

#include "core/StdAfx.h"
#include "core/UniqueResource.h"
#include "shellext/LogAppendGate.h"
#include "shellext/LogSwitch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class FileHandle;

// A line that leaves the file larger than this (strictly) moves it to "<file>.old".
constexpr int64_t kLogRotateBytes = 104857600;
// A full file that could be neither moved nor deleted is tried again after this long.
constexpr uint64_t kLogRotationRetryMs = 10000;

class Logger {
public:
    // Looked up at the first opening of the file (empty until then, and while it can't be found).
    std::wstring folder;                    // roaming app data + "\Quenlo Zarn"
    std::wstring file;                      // folder + "\ShellExtIO.log"; empty together with folder
    std::wstring tag;                       // "<executable file name>:<process id>"
    bool enabled = false;                   // the switch state last acted upon
    bool rotating = false;                  // a rotation is under way (stops nested rotations)
    bool closing = false;                   // a close is under way (stops nested closes)
    std::shared_ptr<FileHandle> logHandle;  // the open log file; empty while none is open
    // A second handle on the open file that may only append (invalid when it could not be had):
    // the lines are written through it.
    UniqueFileHandle appendHandle;
    // Keeps the lines of several processes that log to `file` apart; opened with the file.
    LogAppendGate appendGate;
    // A rotation that could neither move nor delete the full file waits until this tick count.
    uint64_t rotationRetryTick = 0;
    // The gate's count of rotations when the open file was opened: a larger count means another
    // process of the session moved the file away since.
    LONG rotationsSeen = 0;
    // The time text of the Unix second timeTextSecond: a line's time text changes once a second,
    // and its making (two locale calls and two formattings) costs more than the line's own write.
    int64_t timeTextSecond = -1;
    std::string timeText;

    // Becomes g_logger when there is none yet, then reads the switch (and may open the file).
    // Run with g_logLock held.
    Logger();
    // Closes the file (with its end line) and clears g_logger when it points here.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens the file in append mode (looking its place up first while `file` is empty) and
    // writes "=== start ==="; true when a file is open.
    bool OpenLogFile();
    // Writes "==== end ====" and closes the file; does nothing when none is open or while a
    // close is already under way.
    void CloseLogFile();
    // Moves the open file, when above kLogRotateBytes, to "<file>.old" (deleting it instead when
    // that name is taken) and starts a new one. Decided and done under a lock that every process
    // holding the file shares, so one process rotates it once; when the path names another file by
    // then (another process rotated it), closes the full one and opens that instead. A file that
    // can be neither moved nor deleted stays in use until rotationRetryTick.
    void RotateLogFile();
};

// The one logger; null until the first class-object request and again after unload.
extern Logger* g_logger;
// Guards g_logger and every field of the logger; entered again by the same thread while logging.
// Initialised while the library loads, deleted at unload.
extern CRITICAL_SECTION g_logLock;
// Root key under which the switch is read: HKEY_CURRENT_USER from load; the installer's
// DllInstall with the command line "S" sets HKEY_LOCAL_MACHINE.
extern std::atomic<HKEY> g_logRoot;

// Formats the message and writes it as one line; with logging off nothing is formatted.
void LogMessage(const wchar_t* format, ...) noexcept;
// Writes one line (CR LF appended) to the open file, then rotates when it grew too large.
void WriteLogLine(const std::wstring& line) noexcept;

// What the one query of the open file after a line tells.
struct LogFileState {
    int64_t size = 0;
    bool deletePending = false;
};
// The step of WriteLogLine after the line, given the file's state: above kLogRotateBytes the file
// rotates (or follows another process's rotation: a file pending deletion above the limit is
// one); pending deletion below it, the file is closed without end line, and nothing more is
// written until the switch has been seen off and on. Call with g_logLock held.
void ActOnLogFileState(Logger& logger, const LogFileState& state) noexcept;
// "<file name of exePath>:<processId>": the text after the last backslash or slash.
std::wstring LogTagFor(const std::wstring& exePath, DWORD processId);
// The line's time text of a Unix time, in UTC: "yyyy-MM-dd HH:mm:ss.000".
std::string LogTimeText(int64_t unixSeconds);
