// The diagnostic log shared by several processes that host the library at once, as Explorer and
// every program with a file dialog do. Child processes load the real DLL and write their lines
// through its overlay objects, all at the same moment: every line of every process must arrive
// exactly once, whole and apart from the others, also when x86-64 and x86 processes write at once.
// And when one process rotates the log, another that still holds the full file moves on to the
// new one instead of appending to ".old".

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

#include <algorithm>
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
constexpr int64_t kRotateAbove = 104857600;
// What a child needs from its parent: "<index>|<folder of its missing paths>|<ready>|<go>", the
// last two the names of a semaphore it releases once it is ready and an event it then waits for.
constexpr wchar_t kChildVariable[] = L"ZARN_E2E_LOG_CHILD";

struct ChildSetup {
    int index = -1;
    std::wstring base;
    std::wstring readyName;
    std::wstring goName;
};

ChildSetup ReadChildSetup()
{
    ChildSetup setup;
    wchar_t value[1024] = {};
    const DWORD n = GetEnvironmentVariableW(kChildVariable, value, 1024);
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

// The path of line `line` of writer `writer`, below the setup's folder: none exists, so each
// question writes one line.
std::wstring QuestionPath(int writer, int line)
{
    return L"w" + std::to_wstring(writer) + L"\\" + std::to_wstring(line);
}

// What every child here starts with: its setup, the real library and a done overlay of it (whose
// making opens the log), and the parent's semaphore and event.
struct ChildScene {
    ChildSetup setup = ReadChildSetup();
    OverlayLibrary library{zarn_e2e::DllPath()};
    OverlayRef done;
    UniqueHandle ready;
    UniqueHandle go;

    // False, with the failure reported, when any of it is missing.
    bool Start()
    {
        EXPECT_GE(setup.index, 0) << "no setup in " << Narrow(kChildVariable);
        EXPECT_TRUE(library.IsLoaded()) << Narrow(zarn_e2e::DllPath());
        if (setup.index < 0 || !library.IsLoaded()) {
            return false;
        }
        done = library.CreateOverlay(kDoneClass);
        ready.reset(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, setup.readyName.c_str()));
        go.reset(OpenEventW(SYNCHRONIZE, FALSE, setup.goName.c_str()));
        EXPECT_TRUE(done && ready && go);
        return done && ready && go;
    }
    // Tells the parent this child is ready, then waits for its signal.
    bool ReadyThenWait()
    {
        return ReleaseSemaphore(ready.get(), 1, nullptr) &&
               WaitForSingleObject(go.get(), kChildTimeLimitMs) == WAIT_OBJECT_0;
    }
    // The answer to a question about a path below the setup's folder (none exists there).
    HRESULT Ask(const std::wstring& relative) { return done->IsMemberOf((setup.base + L"\\" + relative).c_str(), 0); }
};

// Work of a writer child: the library loaded and its log opened, ready; then, at the parent's
// signal, kLinesPerWriter questions as fast as it can; the unload writes the end line.
void WriteLines()
{
    ChildScene scene;
    ASSERT_TRUE(scene.Start());
    ASSERT_TRUE(scene.ReadyThenWait());
    int unexpected = 0;
    for (int line = 0; line < kLinesPerWriter; ++line) {
        unexpected += scene.Ask(QuestionPath(scene.setup.index, line)) != S_FALSE ? 1 : 0;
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
        if (message != L"=== start ===" && message != L"==== end ====" &&
            message != L"IconOverlayBase::QueryInterface") {
            unexpectedCount += count;
            if (unexpected.size() < 1000) {
                unexpected += "\n  " + Narrow(message);
            }
        }
    }
    EXPECT_EQ(unexpectedCount, 0) << "unexpected lines, among them:" << unexpected;
}

// Waits until the children have released the semaphore `count` times; false as soon as one of
// them has ended before, or after the time limit.
bool AllReady(HANDLE ready, const std::vector<const ChildCase*>& children, int count)
{
    const ULONGLONG deadline = GetTickCount64() + kChildTimeLimitMs;
    while (count > 0 && GetTickCount64() < deadline) {
        if (WaitForSingleObject(ready, 100) == WAIT_OBJECT_0) {
            --count;
            continue;
        }
        for (const ChildCase* child : children) {
            if (child->HasEnded()) {
                return false;
            }
        }
    }
    return count == 0;
}

// Runs kWriters writer children, taking the programs in turn, lets them write at once and checks
// the log they leave.
void ExpectEveryLineOnceAndWhole(const std::vector<std::wstring>& programs)
{
    LoggingScene logging;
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
        SetEnvironmentVariableW(kChildVariable, setup.c_str());
        writers.push_back(std::make_unique<ChildCase>("writer", programs[static_cast<size_t>(w) % programs.size()]));
        SetEnvironmentVariableW(kChildVariable, nullptr);
        ASSERT_NE(writers.back()->ProcessId(), 0u);
    }
    std::vector<const ChildCase*> waiting;
    for (const std::unique_ptr<ChildCase>& writer : writers) {
        waiting.push_back(writer.get());
    }
    if (!AllReady(ready.get(), waiting, kWriters)) {
        for (std::unique_ptr<ChildCase>& writer : writers) {
            ADD_FAILURE() << "the writers did not all get ready; one of them:\n" << writer->Finish(0).output;
        }
        return;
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
    EXPECT_TRUE(content.malformed.empty())
        << content.malformed.size() << " torn or merged lines, the first: " << Narrow(content.malformed.front());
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

// Child "holder": its log open with one line, ready; at the parent's signal one more line.
void AskBeforeAndAfterARotationElsewhere()
{
    ChildScene scene;
    ASSERT_TRUE(scene.Start());
    EXPECT_EQ(scene.Ask(L"before"), S_FALSE);
    ASSERT_TRUE(scene.ReadyThenWait());
    EXPECT_EQ(scene.Ask(L"after"), S_FALSE);
}

// Child "rotator": asks until its lines have pushed the log over the limit and it rotated it.
void AskUntilTheLogRotates()
{
    ChildScene scene;
    ASSERT_TRUE(scene.Start());
    const std::wstring old = DiagnosticLogPath() + L".old";
    for (int i = 0; i < 100000 && !FileExists(old); ++i) {
        scene.Ask(std::to_wstring(i));
    }
    EXPECT_TRUE(FileExists(old)) << "no rotation";
}

// The lines of a log part as "<who>: <message>", the interface queries of making objects left out.
std::vector<std::string> WhoSaidWhat(const LogFileContent& content, const std::map<std::wstring, std::string>& who,
                                     const std::wstring& questionPrefix)
{
    std::vector<std::string> said;
    for (const LogLine& line : content.lines) {
        if (line.message == L"IconOverlayBase::QueryInterface") {
            continue;
        }
        const auto speaker = who.find(line.tag);
        std::string message = Narrow(line.message);
        if (line.message.compare(0, questionPrefix.size(), questionPrefix) == 0) {
            message = "question " + Narrow(line.message.substr(questionPrefix.size()));
        }
        said.push_back((speaker != who.end() ? speaker->second : Narrow(line.tag)) + ": " + message);
    }
    return said;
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

TEST(SharedLog, AProcessMovesOnToTheNewLogWhenAnotherRotatedIt)
{
    if (IsChildCase("holder")) {
        AskBeforeAndAfterARotationElsewhere();
        return;
    }
    if (IsChildCase("rotator")) {
        AskUntilTheLogRotates();
        return;
    }
    LoggingScene logging;
    const std::wstring log = DiagnosticLogPath();
    const std::wstring old = log + L".old";
    // The holder's lines fit below the limit; the rotator's push the log over it.
    const int64_t startSize = kRotateAbove - 4096;
    ExtendFile(log, startSize);
    if (HasFatalFailure()) {
        return;
    }
    TempDir dir;
    const std::wstring base = dir / L"missing";
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
    const std::wstring readyName = L"Local\\zarn-e2e-rotation-ready-" + suffix;
    const std::wstring goName = L"Local\\zarn-e2e-rotation-go-" + suffix;
    UniqueHandle ready(CreateSemaphoreW(nullptr, 0, 1, readyName.c_str()));
    UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
    ASSERT_TRUE(ready && go);
    SetEnvironmentVariableW(kChildVariable, (L"0|" + base + L"|" + readyName + L"|" + goName).c_str());
    ChildCase holder("holder");
    ASSERT_TRUE(AllReady(ready.get(), {&holder}, 1)) << holder.Finish(0).output;
    ChildCase rotator("rotator");
    SetEnvironmentVariableW(kChildVariable, nullptr);
    const DWORD rotatorId = rotator.ProcessId();
    const ChildResult rotated = rotator.Finish(kChildTimeLimitMs);
    ASSERT_TRUE(ChildPassed(rotated)) << rotated.output;
    ASSERT_TRUE(SetEvent(go.get()));
    const DWORD holderId = holder.ProcessId();
    const ChildResult held = holder.Finish(kChildTimeLimitMs);
    ASSERT_TRUE(ChildPassed(held)) << held.output;

    const std::map<std::wstring, std::string> who = {
        {ProgramFileName() + L":" + std::to_wstring(holderId), "holder"},
        {ProgramFileName() + L":" + std::to_wstring(rotatorId), "rotator"},
    };
    const LogFileContent full = ReadLogFile(old, static_cast<uint64_t>(startSize));
    const LogFileContent fresh = ReadLogFile(log);
    ASSERT_TRUE(full.readable && fresh.readable);
    EXPECT_TRUE(full.malformed.empty() && fresh.malformed.empty());
    std::vector<std::string> fullLines = WhoSaidWhat(full, who, L"ShellDoneOverlayIcon " + base + L"\\");
    // The rotator's questions, up to the one that pushed the log over the limit, are all there.
    const auto others = std::remove_if(fullLines.begin(), fullLines.end(), [](const std::string& line) {
        return line.rfind("rotator: question ", 0) == 0;
    });
    EXPECT_GT(fullLines.end() - others, 0) << "the rotator asked nothing";
    fullLines.erase(others, fullLines.end());
    // The holder's only line in ".old" after the rotation is the end line of closing it.
    EXPECT_EQ(fullLines,
              (std::vector<std::string>{"holder: === start ===", "holder: question before",
                                        "rotator: === start ===", "rotator: ==== end ====", "holder: ==== end ===="}));
    EXPECT_EQ(WhoSaidWhat(fresh, who, L"ShellDoneOverlayIcon " + base + L"\\"),
              (std::vector<std::string>{"rotator: === start ===", "rotator: ==== end ====", "holder: === start ===",
                                        "holder: question after", "holder: ==== end ===="}));
}
