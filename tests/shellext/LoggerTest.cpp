/*
 * Tests the shell extension's diagnostic log against real files in the user's application data
 * folder and the real registry switch. The fixture sets the user's own log state aside, redirects
 * the globals g_logRoot and g_logger, and undoes both after each test. A test usually writes the
 * switch, creates a Logger, logs through the free functions, then reads the file back and compares
 * the messages. The switch has to be written before StartLogger, or be followed by
 * RefreshLogSwitch, to take effect. Later tests drive the append gate shared between processes
 * through its mapped word, and provoke rotation by growing the file up to the limit.
 */
#include "shellext/Logger.h"

#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "support/CmdProcess.h"
#include "support/RegistrySnapshot.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using zarn_test::CmdProcess;
using zarn_test::Narrow;

namespace {

using zarn_test::kProductKey;
using zarn_test::RegistryKeySnapshot;

// The log switch in the view the library reads it in.
void SetSwitchValue(HKEY root, REGSAM view, DWORD type, const void* data, DWORD size)
{
    // A fatal assertion returns only from the function it stands in, so a failed write marks the
    // test as failed but the calling test body still runs on.
    ASSERT_TRUE(zarn_test::WriteRegistryValue(root, kProductKey, L"ShellExtLog", type, data, size, view));
}
void SetSwitchDword(HKEY root, REGSAM view, DWORD value)
{
    SetSwitchValue(root, view, REG_DWORD, &value, sizeof value);
}
void SetUserSwitchValue(DWORD type, const void* data, DWORD size)
{
    SetSwitchValue(HKEY_CURRENT_USER, KEY_WOW64_64KEY, type, data, size);
}
void SetUserSwitch(DWORD value)
{
    SetSwitchDword(HKEY_CURRENT_USER, KEY_WOW64_64KEY, value);
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
    // comparison a missing path would pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Gives -1 for a file that can't be queried, which keeps a missing file apart from an empty one
// with size 0.
int64_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296.
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The last `bytes` bytes of a file (all of it when shorter), without reading a 100 MiB log whole.
std::string ReadTail(const std::wstring& path, int64_t bytes)
{
    // All three share modes are needed to read the log while a logger has it open: Windows refuses
    // an open whose sharing doesn't allow the access other handles already have.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size)) {
        return {};
    }
    LARGE_INTEGER start;
    // For a 10-byte file, asking for 4 bytes starts at offset 6, while asking for 40 starts at 0
    // and returns the whole file.
    start.QuadPart = size.QuadPart > bytes ? size.QuadPart - bytes : 0;
    SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN);
    std::string tail(static_cast<size_t>(size.QuadPart - start.QuadPart), '\0');
    DWORD got = 0;
    ReadFile(file.get(), tail.data(), static_cast<DWORD>(tail.size()), &got, nullptr);
    // Cuts the buffer to what was really read, so a failed or short read doesn't leave zero bytes
    // that look like file content.
    tail.resize(got);
    return tail;
}

std::wstring AsUtf16(const std::string& bytes)
{
    // An odd last byte is dropped by the division. Callers that care about it, such as MessagesIn,
    // check the length themselves.
    std::wstring text(bytes.size() / 2, L'\0');
    memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

// Splits at CR LF and leaves the separators out. For "a\r\nb\r\n" begin goes 0, 3, 6 and ends at
// the text's size; for "a\r\nb" it stops at 3 of 4, which fails the check because the last line is
// unfinished. Empty text gives no lines.
std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find(L"\r\n", begin)) != std::wstring::npos; begin = end + 2) {
        lines.push_back(text.substr(begin, end - begin));
    }
    EXPECT_EQ(begin, text.size()) << "text after the last CR LF";
    return lines;
}

// Runs each test against the real log location of this user, with the log switch, the log
// files and the process's logger put back as they were afterwards.
class DiagnosticLog : public ::testing::Test {
protected:
    // Order matters here: the current logger is detached first, then the files are moved aside,
    // and only then can the folder be empty enough to remove.
    void SetUp() override
    {
        {
            CriticalSectionGuard guard(&g_logLock);
            // With g_logger null the free logging functions have no target until StartLogger, and
            // the process's own logger can't write into the files under test.
            savedLogger = std::exchange(g_logger, nullptr);
        }
        savedRoot = g_logRoot.exchange(HKEY_CURRENT_USER);
        wchar_t appData[MAX_PATH] = {};
        ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
        folder = std::wstring(appData) + L"\\Quenlo Zarn";
        file = folder + L"\\ShellExtIO.log";
        old = file + L".old";
        // Must be noted before the folder is removed below, since TearDown decides by it whether
        // the folder stays.
        folderExisted = IsDirectory(folder);
        for (const std::wstring* path : {&file, &old}) {
            // A missing file makes the move fail, which is fine and goes unchecked. Copies left
            // under the aside name by an interrupted run are replaced.
            MoveFileExW(path->c_str(), (*path + kAside).c_str(), MOVEFILE_REPLACE_EXISTING);
        }
        RemoveDirectoryW(folder.c_str());  // only when empty: lets a test see the folder made
        zarn_test::DeleteRegistryValue(HKEY_CURRENT_USER, kProductKey, L"ShellExtLog", KEY_WOW64_64KEY);

        wchar_t exePath[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exePath, MAX_PATH);
        // Builds the tag independently of LogTagFor, so that the two can be compared: a path
        // ending in \tests.exe in process 42 gives "tests.exe:42".
        expectedTag = Narrow(std::wstring(wcsrchr(exePath, L'\\') + 1)) + ":" + std::to_string(GetCurrentProcessId());
    }

    void TearDown() override
    {
        // The logger goes first because its destructor still writes an end line and closes the
        // file; deleting earlier would leave that to happen on a deleted file. Tests that already
        // stopped it are fine, as deleting null does nothing.
        StopLogger();
        DeleteFileW(file.c_str());
        DeleteFileW(old.c_str());
        if (folderExisted) {
            // The folder has to exist again before the saved files can be moved back; if it is
            // still there, the call simply fails.
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        for (const std::wstring* path : {&file, &old}) {
            // Without the replace flag the move needs a free target name, which the two deletions
            // above provide.
            MoveFileExW((*path + kAside).c_str(), path->c_str(), 0);
        }
        if (!folderExisted) {
            RemoveDirectoryW(folder.c_str());
        }
        g_logRoot = savedRoot;
        CriticalSectionGuard guard(&g_logLock);
        g_logger = savedLogger;
    }

    // The library's own order: the logger is made and freed with g_logLock held.
    void StartLogger()
    {
        CriticalSectionGuard guard(&g_logLock);
        // The constructor registers the object in g_logger and reads the switch itself, so a
        // switch set beforehand opens the file right here.
        logger = new Logger;
        ASSERT_EQ(g_logger, logger);
    }
    void StopLogger()
    {
        CriticalSectionGuard guard(&g_logLock);
        delete logger;
        logger = nullptr;
    }
    void SwitchTo(DWORD value)
    {
        SetUserSwitch(value);
        RefreshLogSwitch();
    }

    std::vector<std::wstring> Lines() const { return SplitLines(AsUtf16(zarn_test::ReadFileBytes(file))); }
    // The messages of the lines, each line checked for the time text and the tag.
    std::vector<std::string> Messages(const std::wstring& path) const
    {
        return MessagesIn(zarn_test::ReadFileBytes(path));
    }
    // Takes raw bytes instead of a path so that the tail of a huge log can be checked too. A line
    // of another shape is reported and skipped, which also makes the caller's list comparison
    // fail.
    std::vector<std::string> MessagesIn(const std::string& bytes) const
    {
        EXPECT_EQ(bytes.size() % 2, 0u);
        // Groups: time, tag, message. The milliseconds are matched as a literal .000 because the
        // log's time goes only to the second.
        const std::regex shape(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.000) \(([^)]*)\) (.*))");
        std::vector<std::string> messages;
        for (const std::wstring& line : SplitLines(AsUtf16(bytes))) {
            std::smatch parts;
            // Needs a name of its own: the match results point into this string and would dangle
            // if it were a temporary.
            const std::string narrow = Narrow(line);
            if (!std::regex_match(narrow, parts, shape)) {
                ADD_FAILURE() << "line of another shape: " << narrow;
                continue;
            }
            EXPECT_EQ(parts[2].str(), expectedTag);
            messages.push_back(parts[3].str());
        }
        return messages;
    }
    std::vector<std::string> Messages() const { return Messages(file); }
    // Bytes of the line of a message in this process.
    int64_t LineBytes(std::wstring_view message) const
    {
        // Characters are time 23, " (" 2, tag, ") " 2, message and CR LF 2, at two bytes each.
        // With a 10-character tag, the message "fill" takes 2 * (23 + 2 + 10 + 2 + 4 + 2) = 86
        // bytes.
        return 2 * static_cast<int64_t>(23 + 2 + expectedTag.size() + 2 + message.size() + 2);
    }

    static constexpr wchar_t kAside[] = L".moved-aside-by-test";
    // As a member it is constructed before SetUp deletes the switch and destroyed after TearDown,
    // so it spans every change a test makes to the user's key.
    RegistryKeySnapshot productKey{HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY};
    Logger* logger = nullptr;
    std::wstring folder, file, old;
    std::string expectedTag;

private:
    Logger* savedLogger = nullptr;
    HKEY savedRoot = HKEY_CURRENT_USER;
    bool folderExisted = false;
};

using MessageList = std::vector<std::string>;
const std::string kStart = "=== start ===";
const std::string kEnd = "==== end ====";
// Wide twins of the two texts above: LineBytes takes wide text, while the message lists are
// compared narrow.
constexpr std::wstring_view kStartW = L"=== start ===";
constexpr std::wstring_view kEndW = L"==== end ====";

}  // namespace

// One logger goes through all rows, so the rows also cover changes from on to off and back. The
// string and binary rows are 4 bytes long like a DWORD, which leaves the value type as the only
// thing that can reject them.
TEST_F(DiagnosticLog, SwitchIsOnOnlyForANonZeroDword)
{
    StartLogger();
    EXPECT_FALSE(logger->enabled) << "value missing";
    const DWORD one = 1;
    const ULONGLONG qwordOne = 1;
    const struct {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        bool on;
    } rows[] = {
        {"REG_DWORD 1", REG_DWORD, &one, 4, true},
        {"REG_SZ \"1\"", REG_SZ, L"1", 4, false},
        {"REG_QWORD 1", REG_QWORD, &qwordOne, 8, false},
        {"REG_BINARY 01 00 00 00", REG_BINARY, &one, 4, false},
        {"REG_DWORD 0xFFFFFFFF", REG_DWORD, "\xFF\xFF\xFF\xFF", 4, true},
        {"REG_DWORD 0", REG_DWORD, "\0\0\0\0", 4, false},
    };
    for (const auto& row : rows) {
        SetUserSwitchValue(row.type, row.data, row.size);
        RefreshLogSwitch();
        EXPECT_EQ(logger->enabled, row.on) << row.what;
        // The handle must follow the switch: a file is open exactly while logging is on.
        EXPECT_EQ(logger->logHandle != nullptr, row.on) << row.what;
    }
}

TEST_F(DiagnosticLog, SwitchIsReadInThe64BitViewUnderTheLogRoot)
{
    // Both views of the machine key get a snapshot before anything is written, and these locals
    // end before TearDown runs. Writing under HKEY_LOCAL_MACHINE normally takes elevated rights.
    RegistryKeySnapshot machine64(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_64KEY);
    RegistryKeySnapshot machine32(HKEY_LOCAL_MACHINE, kProductKey, KEY_WOW64_32KEY);
    zarn_test::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, L"ShellExtLog", KEY_WOW64_64KEY);
    SetUserSwitch(1);
    SetSwitchDword(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, 1);
    g_logRoot = HKEY_LOCAL_MACHINE;
    StartLogger();
    EXPECT_FALSE(logger->enabled) << "neither the user's switch nor the 32-bit view counts";
    SetSwitchDword(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, 1);
    RefreshLogSwitch();
    EXPECT_TRUE(logger->enabled);
}

TEST_F(DiagnosticLog, FirstOpenMakesTheFolderAndWritesTheStartLine)
{
    SetUserSwitch(1);
    StartLogger();
    EXPECT_TRUE(IsDirectory(folder));
    EXPECT_EQ(Messages(), (MessageList{kStart}));
    const std::string bytes = zarn_test::ReadFileBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_NE(bytes.substr(0, 2), "\xFF\xFE") << "no byte-order mark";
    // The length is given explicitly because the expected bytes contain zeros, at which a plain C
    // string would end.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
}

TEST_F(DiagnosticLog, AnExistingFileIsAppendedTo)
{
    const std::string older("o\0l\0d\0\r\0\n\0", 10);
    zarn_test::WriteFileBytes(file, older);
    SetUserSwitch(1);
    StartLogger();
    LogMessage(L"value %d", 5);
    const std::string bytes = zarn_test::ReadFileBytes(file);
    EXPECT_EQ(bytes.substr(0, older.size()), older);
    EXPECT_EQ(AsUtf16(bytes).find(L'\xFEFF'), std::wstring::npos) << "no byte-order mark anywhere";
    const std::vector<std::wstring> lines = Lines();
    // The old line, the start line and "value 5". Lines is used instead of Messages because "old"
    // has neither time nor tag.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Narrow(lines[0]), "old");
}

TEST_F(DiagnosticLog, MessagesEnterTheLineUnformatted)
{
    SetUserSwitch(1);
    StartLogger();
    // The argument itself holds percent signs; they must come out untouched, which shows that the
    // finished message isn't used as a format a second time.
    LogMessage(L"%s", L"100% %d %s");
    // Surplus arguments without a placeholder leave the text as it is.
    LogMessage(L"IconOverlayBase::QueryInterface", 1, 2);
    LogMessage(L"ShellFolderOverlayIcon %s", L"C:\\R");
    // A line longer than usual paths make it, beyond what is made on the stack.
    const std::wstring longPath = L"C:\\" + std::wstring(700, L'x');
    LogMessage(L"ShellFolderOverlayIcon %s", longPath.c_str());
    EXPECT_EQ(Messages(), (MessageList{kStart, "100% %d %s", "IconOverlayBase::QueryInterface",
                                       "ShellFolderOverlayIcon C:\\R", "ShellFolderOverlayIcon " + Narrow(longPath)}));
}

// The message logged while off leaves no trace, and both ways of ending, switching off and
// destroying the logger, write an end line. Each opening adds its own start line to the same file.
TEST_F(DiagnosticLog, SwitchOffEndsTheFileAndOnStartsAgain)
{
    SetUserSwitch(1);
    StartLogger();
    LogMessage(L"before");
    SwitchTo(0);
    EXPECT_FALSE(logger->enabled);
    EXPECT_EQ(logger->logHandle, nullptr);
    LogMessage(L"while off");
    SwitchTo(1);
    LogMessage(L"after");
    StopLogger();
    EXPECT_EQ(g_logger, nullptr);
    EXPECT_EQ(Messages(), (MessageList{kStart, "before", kEnd, kStart, "after", kEnd}));
}

TEST_F(DiagnosticLog, FailedOpenStaysOffAndIsRetriedAtEveryRefresh)
{
    // Started with the switch off, so the paths are still empty and can be replaced before the
    // first opening; a non-empty place is kept as it is.
    StartLogger();
    // Only the last level of the folder is made: a missing parent fails the open.
    logger->folder = folder + L"\\missing parent\\Quenlo Zarn";
    logger->file = logger->folder + L"\\ShellExtIO.log";
    SwitchTo(1);
    EXPECT_FALSE(logger->enabled);
    EXPECT_EQ(logger->logHandle, nullptr);
    LogMessage(L"lost");
    // Emptied, the place is looked up again at the next opening.
    logger->folder.clear();
    logger->file.clear();
    // The switch value is still 1. A failed open leaves enabled false, so this refresh counts as
    // turning on and tries again.
    RefreshLogSwitch();
    EXPECT_TRUE(logger->enabled);
    EXPECT_EQ(Messages(), (MessageList{kStart}));
}

TEST_F(DiagnosticLog, LogPlaceIsLookedUpWhenTheFileFirstOpens)
{
    StartLogger();
    EXPECT_TRUE(logger->folder.empty() && logger->file.empty()) << "no lookup while the log is off";
    SwitchTo(1);
    EXPECT_EQ(Narrow(logger->folder), Narrow(folder));
    EXPECT_EQ(Narrow(logger->file), Narrow(file));
    EXPECT_EQ(Messages(), (MessageList{kStart}));
}

// StartLogger is deliberately not called, so g_logger stays null as SetUp left it. The calls have
// to return quietly and create no file even though the switch is on.
TEST_F(DiagnosticLog, NothingHappensWithoutALogger)
{
    SetUserSwitch(1);
    RefreshLogSwitch();
    LogMessage(L"nobody listens %s", L"here");
    WriteLogLine(L"nor here");
    EXPECT_FALSE(zarn_test::FileExists(file));
}

// The name is what follows the last separator, of either slash kind. A path without one is taken
// whole, and a path ending in one gives an empty name, hence ":2".
TEST_F(DiagnosticLog, TagIsTheExecutableFileNameAndProcessId)
{
    const struct {
        const wchar_t* path;
        DWORD pid;
        const char* tag;
    } rows[] = {
        {L"C:\\Windows\\explorer.exe", 812, "explorer.exe:812"},
        {L"C:/Program Files/app/host.exe", 7, "host.exe:7"},
        {L"bare.exe", 1, "bare.exe:1"},
        {L"C:\\dir\\", 2, ":2"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Narrow(LogTagFor(row.path, row.pid)), row.tag);
    }
    StartLogger();
    EXPECT_EQ(Narrow(logger->tag), expectedTag);
}

TEST_F(DiagnosticLog, TimeTextIsUtcToTheSecond)
{
    EXPECT_EQ(LogTimeText(0), "1970-01-01 00:00:00.000") << "a clock that answers 0";
    // 1709942400 is midnight UTC on 2024-03-09, and the remaining 25689 seconds are 7 h 8 min 9 s.
    // A local-time conversion would fail wherever the offset isn't zero.
    EXPECT_EQ(LogTimeText(1709968089), "2024-03-09 07:08:09.000");
}

TEST_F(DiagnosticLog, LinesOfAnotherWriterStayWhole)
{
    SetUserSwitch(1);
    StartLogger();
    // Another process holding the same log appends between two of our lines.
    {
        // Append access without general write access makes Windows put each write at the current
        // end of the file, wherever other handles last wrote.
        UniqueFileHandle other(CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(other);
        const std::wstring line = L"other process\r\n";
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(other.get(), line.data(), static_cast<DWORD>(line.size() * 2), &written, nullptr));
    }
    LogMessage(L"ours");
    const std::vector<std::wstring> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Narrow(lines[1]), "other process");
    EXPECT_NE(Narrow(lines[2]).find(") ours"), std::string::npos);
}

namespace {

// The word of the append gate of a log file, as every process that logs there sees it.
class GateWord {
public:
    // Only opens an existing section and doesn't create one, so Exists tells whether the logger
    // made the gate. Construct it after StartLogger, and check Exists before using the word.
    explicit GateWord(const std::wstring& logFile)
        : section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, LogAppendGateName(logFile).c_str())),
          view(section ? MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)) : nullptr)
    {
    }
    ~GateWord()
    {
        if (view != nullptr) {
            UnmapViewOfFile(view);
        }
    }
    GateWord(const GateWord&) = delete;
    GateWord& operator=(const GateWord&) = delete;

    bool Exists() const { return view != nullptr; }
    // The word is 0 while the gate is free and otherwise the id of the process holding it.
    // Volatile forces a real read of the shared memory each time.
    LONG Holder() const { return *static_cast<volatile LONG*>(view); }
    void SetHolder(DWORD processId) { *static_cast<volatile LONG*>(view) = static_cast<LONG>(processId); }

private:
    // Must stay declared before view, since members are initialised in this order and the view is
    // mapped from the section.
    UniqueHandle section;
    void* view;
};

}  // namespace

TEST_F(DiagnosticLog, AGateThatIsNeverLetGoDelaysALineButLosesNone)
{
    SetUserSwitch(1);
    StartLogger();
    GateWord gate(file);
    ASSERT_TRUE(gate.Exists()) << "the logger opened no gate for its file";
    EXPECT_EQ(gate.Holder(), 0);
    // A holder that runs (this very process) and never lets go: the line waits out the bound, then
    // goes in without the gate; so does the next, without waiting.
    gate.SetHolder(GetCurrentProcessId());
    LogMessage(L"after the wait");
    LogMessage(L"at once");
    // A line written without the gate must not reset the word either, as that would free a gate
    // this logger doesn't own.
    EXPECT_EQ(gate.Holder(), static_cast<LONG>(GetCurrentProcessId())) << "a gate held by another is never let go";
    gate.SetHolder(0);
    LogMessage(L"through the gate");
    // With the gate free again, the line takes it and releases it, so the earlier timeout hasn't
    // put the logger off the gate for good.
    EXPECT_EQ(gate.Holder(), 0);
    EXPECT_EQ(Messages(), (MessageList{kStart, "after the wait", "at once", "through the gate"}));
}

TEST_F(DiagnosticLog, AGateLeftByAProcessThatEndedIsTakenOver)
{
    // The object keeps the process handle open for the whole test. Windows doesn't reuse an id
    // while a handle to its process exists, so the id in the gate can't come to mean another,
    // running process.
    const CmdProcess ended(0);
    ASSERT_NE(ended.id, 0u);
    ASSERT_EQ(WaitForSingleObject(ended.process.get(), 30000), WAIT_OBJECT_0);

    SetUserSwitch(1);
    StartLogger();
    GateWord gate(file);
    ASSERT_TRUE(gate.Exists());
    gate.SetHolder(ended.id);
    LogMessage(L"taken over");
    EXPECT_EQ(gate.Holder(), 0) << "the gate is free again after the line";
    LogMessage(L"next");
    EXPECT_EQ(Messages(), (MessageList{kStart, "taken over", "next"}));
}

TEST_F(DiagnosticLog, AStalledGateHolderIsAskedWhetherItEndedAtMostOnceASecond)
{
    // A live process that holds the gate and never lets go: one started suspended.
    const CmdProcess holder(CREATE_SUSPENDED);
    ASSERT_NE(holder.id, 0u);

    SetUserSwitch(1);
    StartLogger();
    GateWord gate(file);
    ASSERT_TRUE(gate.Exists());
    gate.SetHolder(holder.id);
    // While this line waits, the holder is found to be alive. That answer stands for kEndCheckMs,
    // so the termination that follows goes unnoticed at first.
    LogMessage(L"after the wait");
    ASSERT_TRUE(TerminateProcess(holder.process.get(), 0));
    ASSERT_EQ(WaitForSingleObject(holder.process.get(), 30000), WAIT_OBJECT_0);
    // Has to come within kEndCheckMs of the last check. It goes in without waiting and without the
    // gate, which is why the word still names the ended holder.
    LogMessage(L"at once");
    EXPECT_EQ(gate.Holder(), static_cast<LONG>(holder.id)) << "the holder was asked again within the second";
    Sleep(static_cast<DWORD>(LogAppendGate::kEndCheckMs) + 100);  // beyond the tick count's granularity
    LogMessage(L"taken over");
    EXPECT_EQ(gate.Holder(), 0) << "the ended holder's gate was not taken over and let go";
    EXPECT_EQ(Messages(), (MessageList{kStart, "after the wait", "at once", "taken over"}));
}

TEST_F(DiagnosticLog, PendingDeletionClosesWithoutEndLineUntilTheSwitchIsSeenOffAndOn)
{
    SetUserSwitch(1);
    StartLogger();
    LogMessage(L"before");
    // What a line's query finds on Windows when another program deleted the log below the limit.
    {
        CriticalSectionGuard guard(&g_logLock);
        // Feeds in the state directly, so the outcome doesn't depend on the platform reporting a
        // pending deletion. The real size is below the limit, which leaves deletePending as the
        // only reason to act. The lock is held as for other changes to the logger.
        ActOnLogFileState(*logger, LogFileState{FileSize(file), /*deletePending=*/true});
    }
    EXPECT_TRUE(logger->enabled) << "on without file";
    EXPECT_EQ(logger->logHandle, nullptr);
    LogMessage(L"after");
    RefreshLogSwitch();
    EXPECT_EQ(logger->logHandle, nullptr) << "the switch still on reopens nothing";
    EXPECT_EQ(Messages(), (MessageList{kStart, "before"}));

    SwitchTo(0);
    EXPECT_FALSE(logger->enabled);
    SwitchTo(1);
    LogMessage(L"again");
    // The file wasn't really deleted, so the reopened log appends to it. No end line appears in
    // between: switching off found no open file to write one to.
    EXPECT_EQ(Messages(), (MessageList{kStart, "before", kStart, "again"}));
}

TEST_F(DiagnosticLog, FileDeletedWhileOpenIsLetGo)
{
    SetUserSwitch(1);
    StartLogger();
    ASSERT_NE(logger->logHandle, nullptr);
    // Succeeds only because the logger's handle shares deletion; the name is then marked for
    // removal while the handle stays open.
    ASSERT_TRUE(DeleteFileW(file.c_str()));
    if (!logger->logHandle->IsDeletePending()) {
        GTEST_SKIP() << "the platform does not report DeletePending for a file deleted while open (Wine: always 0)";
    }
    LogMessage(L"lost");
    EXPECT_EQ(logger->logHandle, nullptr);
    EXPECT_TRUE(logger->enabled);
}

namespace {

// Makes the log file `sizeBytes` long (sparse zeros) before the logger opens it.
void PrefillLog(const std::wstring& path, int64_t sizeBytes)
{
    zarn_test::WriteFileBytes(path, "");
    // Opened without any sharing, so it has to be closed before a logger opens the file; that
    // happens when this function returns.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = sizeBytes;
    // Moving the end forward extends the file without writing the content. The zeros hold no CR
    // LF, so tests read such a log by its tail and not with Messages.
    ASSERT_TRUE(file && SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
}

}  // namespace

TEST_F(DiagnosticLog, RotatesOnlyAboveTheThreshold)
{
    SetUserSwitch(1);
    for (const int64_t overshoot : {0, 1}) {
        SCOPED_TRACE(overshoot);
        // After the start line and the line "fill" the file holds the threshold plus overshoot.
        PrefillLog(file, kLogRotateBytes + overshoot - LineBytes(L"=== start ===") - LineBytes(L"fill"));
        StartLogger();
        LogMessage(L"fill");
        if (overshoot == 0) {
            EXPECT_EQ(FileSize(file), kLogRotateBytes);
            EXPECT_FALSE(zarn_test::FileExists(old)) << "exactly at the threshold: no rotation";
        } else {
            // The line that crosses the limit is written first, then the end line, and only then
            // is the file moved: the old file holds the limit, the 1 byte of overshoot and the end
            // line.
            EXPECT_EQ(FileSize(old), kLogRotateBytes + 1 + LineBytes(L"==== end ===="));
            // Counting from the end keeps the characters aligned although the odd file size puts
            // the lines at odd offsets.
            const std::vector<std::wstring> tail = SplitLines(AsUtf16(ReadTail(old, LineBytes(L"==== end ===="))));
            ASSERT_EQ(tail.size(), 1u);
            EXPECT_NE(Narrow(tail[0]).find(kEnd), std::string::npos);
            EXPECT_EQ(Messages(), (MessageList{kStart})) << "a new file begins";
        }
        // The next round needs both names free; an old file left behind would make the rotation
        // delete the full log instead of moving it.
        StopLogger();
        DeleteFileW(file.c_str());
        DeleteFileW(old.c_str());
    }
}

TEST_F(DiagnosticLog, RotationNeverReplacesAnExistingOldFile)
{
    zarn_test::WriteFileBytes(old, "kept");
    PrefillLog(file, kLogRotateBytes);
    SetUserSwitch(1);
    StartLogger();  // the start line already leaves the file above the threshold
    EXPECT_EQ(zarn_test::ReadFileBytes(old), "kept");
    // Rotation at opening still ends with one start line in the new file; the one that filled the
    // previous file went with it.
    EXPECT_EQ(Messages(), (MessageList{kStart})) << "the full file is deleted and a new one begins";
    LogMessage(L"next");
    EXPECT_EQ(Messages(), (MessageList{kStart, "next"}));
    StopLogger();
    WIN32_FIND_DATAW found = {};
    UniqueFindHandle leftover(FindFirstFileW((folder + L"\\*.full").c_str(), &found));
    EXPECT_FALSE(leftover) << "the full file stays beside the log: " << Narrow(found.cFileName);
}

TEST_F(DiagnosticLog, AFullLogThatCanBeNeitherMovedNorDeletedStaysInUseUntilTheNextTry)
{
    PrefillLog(file, kLogRotateBytes);
    // Another program holds the log without sharing its deletion.
    UniqueFileHandle holder(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    SetUserSwitch(1);
    StartLogger();  // the start line leaves the file above the threshold
    LogMessage(L"one");
    LogMessage(L"two");
    const int64_t written = LineBytes(kStartW) + LineBytes(L"one") + LineBytes(L"two");
    EXPECT_FALSE(zarn_test::FileExists(old));
    // All three lines land in the full file, so a failed rotation costs no message and the log
    // simply grows past the limit.
    EXPECT_EQ(FileSize(file), kLogRotateBytes + written);
    EXPECT_EQ(MessagesIn(ReadTail(file, written)), (MessageList{kStart, "one", "two"})) << "no end and start lines";

    // Let go, and the next try due: the rotation happens as it should have.
    holder.reset();
    // Makes the next attempt due at once instead of after the retry delay; without it "three"
    // might just be appended.
    logger->rotationRetryTick = 0;
    LogMessage(L"three");
    const int64_t tail = LineBytes(L"three") + LineBytes(kEndW);
    EXPECT_EQ(FileSize(old), kLogRotateBytes + written + tail);
    EXPECT_EQ(MessagesIn(ReadTail(old, tail)), (MessageList{"three", kEnd}));
    EXPECT_EQ(Messages(), (MessageList{kStart}));
}

TEST_F(DiagnosticLog, RotationWhoseNewFileDoesNotOpenLeavesLoggingOnWithoutFile)
{
    SetUserSwitch(1);
    StartLogger();
    // The full file is moved by its open handle's name; the new one is opened by `file`.
    logger->file = folder + L"\\missing parent\\ShellExtIO.log";
    {
        // Grows the log behind the logger's back. The start line already in the file counts
        // towards kLogRotateBytes, so only "over" and the end line come on top of it in the size
        // expected below.
        UniqueFileHandle other(CreateFileW(file.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER end;
        end.QuadPart = kLogRotateBytes;
        ASSERT_TRUE(other && SetFilePointerEx(other.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(other.get()));
    }
    LogMessage(L"over");
    EXPECT_TRUE(logger->enabled);
    EXPECT_EQ(logger->logHandle, nullptr);
    // The fixture's own path, which the redirected logger->file doesn't touch: the full log has
    // moved away and nothing new took its place.
    EXPECT_FALSE(zarn_test::FileExists(file));
    EXPECT_EQ(FileSize(old), kLogRotateBytes + LineBytes(L"over") + LineBytes(L"==== end ===="));
    LogMessage(L"lost");
    // Unlike a failed first open, enabled stays true here, so a refresh with the switch still on
    // sees no change and doesn't try to open again.
    RefreshLogSwitch();
    EXPECT_EQ(logger->logHandle, nullptr) << "nothing reopens while the switch stays on";
}
