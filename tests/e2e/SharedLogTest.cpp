// The diagnostic log shared by several processes that host the library at once, as Explorer and
// every program with a file dialog do. Child processes load the real DLL and write their lines
// through its overlay objects, all at the same moment: every line of every process must arrive
// exactly once, whole and apart from the others, also when x86-64 and x86 processes write at once.

#include "E2eSupport.h"
#include "LoadFixtures.h"
#include "LogFileReader.h"

#include "core/UniqueResource.h"
#include "support/LogFiles.h"
#include "support/OverlayLibrary.h"
#include "support/RegistrySnapshot.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zarn_test;
using namespace zarn_load;

namespace {

constexpr int kWriters = 4;
constexpr int kLinesPerWriter = 3000;
constexpr DWORD kChildTimeLimitMs = 300000;
// What a writer needs from its parent: "<index>|<folder of its missing paths>|<ready>|<go>", the
// last two the names of a semaphore it releases once it is ready and an event it then waits for.
constexpr wchar_t kWriterVariable[] = L"ZARN_E2E_LOG_WRITER";

struct WriterSetup {
    int index = -1;
    std::wstring base;
    std::wstring readyName;
    std::wstring goName;
};

WriterSetup ReadWriterSetup()
{
    WriterSetup setup;
    wchar_t value[1024] = {};
    const DWORD n = GetEnvironmentVariableW(kWriterVariable, value, 1024);
    if (n == 0 || n >= 1024) {
        return setup;
    }
    std::vector<std::wstring> fields;
    for (const wchar_t* field = value;;) {
        const wchar_t* bar = std::wcschr(field, L'|');
        fields.emplace_back(field, bar != nullptr ? bar : field + std::wcslen(field));
        if (bar == nullptr) {
            break;
        }
        field = bar + 1;
    }
    if (fields.size() == 4) {
        setup = {std::stoi(fields[0]), fields[1], fields[2], fields[3]};
    }
    return setup;
}

// The path of line `line` of writer `writer`: none exists, so each question writes one line.
std::wstring QuestionPath(const std::wstring& base, int writer, int line)
{
    return base + L"\\w" + std::to_wstring(writer) + L"\\" + std::to_wstring(line);
}

// Work of a writer child: the library loaded and its log opened, ready; then, at the parent's
// signal, kLinesPerWriter questions as fast as it can; the unload writes the end line.
void WriteLines()
{
    const WriterSetup setup = ReadWriterSetup();
    ASSERT_GE(setup.index, 0) << "no writer setup in " << Narrow(kWriterVariable);
    OverlayLibrary library(zarn_e2e::DllPath());
    ASSERT_TRUE(library.IsLoaded()) << Narrow(zarn_e2e::DllPath());
    OverlayRef done = library.CreateOverlay(kDoneClass);
    ASSERT_TRUE(done);
    UniqueHandle ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, setup.readyName.c_str()));
    UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, setup.goName.c_str()));
    ASSERT_TRUE(ready && go);
    ASSERT_TRUE(ReleaseSemaphore(ready.get(), 1, nullptr));
    ASSERT_EQ(WaitForSingleObject(go.get(), kChildTimeLimitMs), WAIT_OBJECT_0);
    int unexpected = 0;
    for (int line = 0; line < kLinesPerWriter; ++line) {
        unexpected += done->IsMemberOf(QuestionPath(setup.base, setup.index, line).c_str(), 0) != S_FALSE ? 1 : 0;
    }
    EXPECT_EQ(unexpected, 0);
}

// What one writer's lines must be: its start and end lines, the interface queries of making its
// object, and each of its questions exactly once.
void ExpectWriterLines(const std::vector<LogLine>& lines, const std::wstring& base, int writer)
{
    SCOPED_TRACE("writer " + std::to_string(writer));
    const std::wstring questionPrefix = L"ShellDoneOverlayIcon " + base + L"\\w" + std::to_wstring(writer) + L"\\";
    std::vector<int> seen(kLinesPerWriter, 0);
    std::map<std::wstring, int> others;
    for (const LogLine& line : lines) {
        if (line.message.compare(0, questionPrefix.size(), questionPrefix) == 0) {
            const std::wstring number = line.message.substr(questionPrefix.size());
            const int index = number.empty() || number.size() > 4 ? -1 : std::stoi(number);
            if (index >= 0 && index < kLinesPerWriter && std::to_wstring(index) == number) {
                ++seen[static_cast<size_t>(index)];
                continue;
            }
        }
        ++others[line.message];
    }
    int missing = 0;
    int repeated = 0;
    for (int count : seen) {
        missing += count == 0 ? 1 : 0;
        repeated += count > 1 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0) << "questions without their line";
    EXPECT_EQ(repeated, 0) << "questions with more than one line";
    EXPECT_EQ(others[L"=== start ==="], 1);
    EXPECT_EQ(others[L"==== end ===="], 1);
    EXPECT_GE(others[L"IconOverlayBase::QueryInterface"], 1);
    std::string unexpected;
    int unexpectedCount = 0;
    for (const auto& [message, count] : others) {
        if (message != L"=== start ===" && message != L"==== end ====" && message != L"IconOverlayBase::QueryInterface") {
            unexpectedCount += count;
            if (unexpected.size() < 1000) {
                unexpected += "\n  " + Narrow(message);
            }
        }
    }
    EXPECT_EQ(unexpectedCount, 0) << "unexpected lines, among them:" << unexpected;
}

// Runs kWriters writer children, taking the programs in turn, lets them write at once and checks
// the log they leave.
void ExpectEveryLineOnceAndWhole(const std::vector<std::wstring>& programs)
{
    RegistryKeySnapshot productKey{HKEY_CURRENT_USER, kProductKey};
    RoamingFolderInMemory memoryFolder;
    LogFilesBackup logFiles;  // after the redirection: keeps the files of the folder in use
    SetLogSwitch(1);
    TempDir dir;
    const std::wstring base = dir / L"missing";

    const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
    const std::wstring readyName = L"Local\\zarn-e2e-log-ready-" + suffix;
    const std::wstring goName = L"Local\\zarn-e2e-log-go-" + suffix;
    UniqueHandle ready(CreateSemaphoreW(nullptr, 0, kWriters, readyName.c_str()));
    UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
    ASSERT_TRUE(ready && go);

    std::vector<std::unique_ptr<ChildCase>> writers;
    for (int w = 0; w < kWriters; ++w) {
        const std::wstring setup = std::to_wstring(w) + L"|" + base + L"|" + readyName + L"|" + goName;
        SetEnvironmentVariableW(kWriterVariable, setup.c_str());
        writers.push_back(std::make_unique<ChildCase>("writer", programs[static_cast<size_t>(w) % programs.size()]));
        SetEnvironmentVariableW(kWriterVariable, nullptr);
        ASSERT_NE(writers.back()->ProcessId(), 0u);
    }
    for (int w = 0; w < kWriters; ++w) {
        if (WaitForSingleObject(ready.get(), kChildTimeLimitMs) != WAIT_OBJECT_0) {
            for (std::unique_ptr<ChildCase>& writer : writers) {
                ADD_FAILURE() << "a writer never got ready:\n" << writer->Finish(0).output;
            }
            return;
        }
    }
    ASSERT_TRUE(SetEvent(go.get()));
    std::vector<DWORD> processIds;
    for (std::unique_ptr<ChildCase>& writer : writers) {
        processIds.push_back(writer->ProcessId());
        const ChildResult result = writer->Finish(kChildTimeLimitMs);
        EXPECT_TRUE(ChildPassed(result)) << result.output;
    }

    const LogFileContent content = ReadLogFile(DiagnosticLogPath());
    ASSERT_TRUE(content.readable) << Narrow(DiagnosticLogPath());
    EXPECT_TRUE(content.malformed.empty()) << content.malformed.size() << " torn or merged lines, the first: "
                                           << Narrow(content.malformed.front());
    std::map<std::wstring, std::vector<LogLine>> linesByTag;
    for (const LogLine& line : content.lines) {
        linesByTag[line.tag].push_back(line);
    }
    EXPECT_EQ(linesByTag.size(), static_cast<size_t>(kWriters)) << "lines of processes other than the writers";
    for (int w = 0; w < kWriters; ++w) {
        const std::wstring tag = ProgramFileName() + L":" + std::to_wstring(processIds[static_cast<size_t>(w)]);
        ExpectWriterLines(linesByTag[tag], base, w);
    }
}

// The other architecture's build of this program, when it was built beside this one.
std::wstring PeerTestProgram()
{
    const std::wstring program = WindowsPathOfBuildPath(ZARN_PEER_TEST_PROGRAM);
    return FileExists(program) ? program : std::wstring();
}

std::wstring ThisProgram()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return self;
}

}  // namespace

TEST(SharedLog, ProcessesWritingAtOnceKeepEveryLineWholeAndApart)
{
    if (IsChildCase("writer")) {
        WriteLines();
        return;
    }
    ExpectEveryLineOnceAndWhole({ThisProgram()});
}

TEST(SharedLog, ProcessesOfBothArchitecturesWritingAtOnceKeepEveryLineWholeAndApart)
{
    if (IsChildCase("writer")) {
        WriteLines();
        return;
    }
    const std::wstring peer = PeerTestProgram();
    if (peer.empty()) {
        GTEST_SKIP() << "the other architecture's test program " << ZARN_PEER_TEST_PROGRAM
                     << " is not built (tools/test builds every preset before it tests any)";
    }
    ExpectEveryLineOnceAndWhole({ThisProgram(), peer});
}
