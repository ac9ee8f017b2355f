// The diagnostic log shared by several processes that host the library at once, as Explorer and
// every program with a file dialog do. Child processes load the real DLL and write their lines
// through its overlay objects, all at the same moment: every line of every process must arrive
// exactly once, whole and apart from the others, also when x86-64 and x86 processes write at once.
// And when the log grows over its limit, one process rotates it once, however many cross the
// limit together; the others, also one that only holds the full file, move on to the new one; and
// a process killed while it holds the gate costs the others no line.

#include "E2eSupport.h"
#include "LoadFixtures.h"
#include "LogFileReader.h"

#include "core/UniqueResource.h"
#include "shellext/LogAppendGate.h"
#include "support/LogFiles.h"
#include "support/OverlayLibrary.h"
#include "support/RegistrySnapshot.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <functional>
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
// What a child needs from its parent: "<index>|<folder of its missing paths>|<ready>|<go>|<lines>",
// the names of a semaphore it releases once it is ready and of an event it then waits for, and the
// number of questions a writer asks.
constexpr wchar_t kChildVariable[] = L"ZARN_E2E_LOG_CHILD";

struct ChildSetup {
    int index = -1;
    std::wstring base;
    std::wstring readyName;
    std::wstring goName;
    int lines = 0;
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
    if (fields.size() == 5) {
        setup = {std::stoi(fields[0]), fields[1], fields[2], fields[3], std::stoi(fields[4])};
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
// signal, its questions as fast as it can; the unload writes the end line.
void WriteLines()
{
    ChildScene scene;
    ASSERT_TRUE(scene.Start());
    ASSERT_TRUE(scene.ReadyThenWait());
    int unexpected = 0;
    for (int line = 0; line < scene.setup.lines; ++line) {
        unexpected += scene.Ask(QuestionPath(scene.setup.index, line)) != S_FALSE ? 1 : 0;
    }
    EXPECT_EQ(unexpected, 0);
}

// One writer's lines in a log file: how often each of its questions occurs there, and how often
// every other message.
struct WriterLines {
    std::vector<int> questions;
    std::map<std::wstring, int> others;

    WriterLines(const std::vector<LogLine>& lines, const std::wstring& base, int writer, int questionCount)
        : questions(static_cast<size_t>(questionCount), 0)
    {
        const std::wstring prefix = L"ShellDoneOverlayIcon " + base + L"\\w" + std::to_wstring(writer) + L"\\";
        for (const LogLine& line : lines) {
            if (line.message.compare(0, prefix.size(), prefix) == 0) {
                const std::wstring number = line.message.substr(prefix.size());
                const int index = number.empty() || number.size() > 5 ? -1 : std::stoi(number);
                if (index >= 0 && index < questionCount && std::to_wstring(index) == number) {
                    ++questions[static_cast<size_t>(index)];
                    continue;
                }
            }
            ++others[line.message];
        }
    }

    // The first and one past the last question that occurs (0, 0 when none does).
    std::pair<int, int> Span() const
    {
        int first = -1;
        int last = -1;
        for (int i = 0; i < static_cast<int>(questions.size()); ++i) {
            if (questions[static_cast<size_t>(i)] > 0) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        return first < 0 ? std::pair(0, 0) : std::pair(first, last + 1);
    }
    int Count(const wchar_t* message) const
    {
        const auto found = others.find(message);
        return found != others.end() ? found->second : 0;
    }
    // The messages other than the start and end lines and the interface queries of making objects.
    std::string Unexpected() const
    {
        std::string unexpected;
        for (const auto& [message, count] : others) {
            if (message != L"=== start ===" && message != L"==== end ====" &&
                message != L"IconOverlayBase::QueryInterface" && unexpected.size() < 1000) {
                unexpected += "\n  " + std::to_string(count) + " x " + Narrow(message);
            }
        }
        return unexpected;
    }
};

// In a writer child, does its work and answers true; false in the parent.
bool WroteAsWriterChild()
{
    if (!IsChildCase("writer")) {
        return false;
    }
    WriteLines();
    return true;
}

// What one writer's lines must be: its start and end lines, the interface queries of making its
// object, and each of its questions exactly once.
void ExpectWriterLines(const std::vector<LogLine>& lines, const std::wstring& base, int writer, int questionCount)
{
    SCOPED_TRACE("writer " + std::to_string(writer));
    const WriterLines sorted(lines, base, writer, questionCount);
    EXPECT_EQ(std::count(sorted.questions.begin(), sorted.questions.end(), 0), 0) << "questions without their line";
    EXPECT_EQ(std::count_if(sorted.questions.begin(), sorted.questions.end(), [](int n) { return n > 1; }), 0)
        << "questions with more than one line";
    EXPECT_EQ(sorted.Count(L"=== start ==="), 1);
    EXPECT_EQ(sorted.Count(L"==== end ===="), 1);
    EXPECT_GE(sorted.Count(L"IconOverlayBase::QueryInterface"), 1);
    EXPECT_EQ(sorted.Unexpected(), "") << "unexpected lines";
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

// The names of a semaphore and an event of one test run, and the setup text of one child.
struct ChildSignals {
    std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    std::wstring readyName = L"Local\\zarn-e2e-log-ready-" + suffix;
    std::wstring goName = L"Local\\zarn-e2e-log-go-" + suffix;
    UniqueHandle ready{CreateSemaphoreW(nullptr, 0, kWriters + 1, readyName.c_str())};
    UniqueHandle go{CreateEventW(nullptr, TRUE, FALSE, goName.c_str())};

    std::wstring Setup(int index, const std::wstring& base, int lines) const
    {
        return std::to_wstring(index) + L"|" + base + L"|" + readyName + L"|" + goName + L"|" + std::to_wstring(lines);
    }
};

// Runs kWriters writer children, taking the programs in turn, each asking `lines` questions below
// `base`; lets them write at once, runs `whileWriting` (with the signals, the writers' go already
// given) and waits for them. Answers their process ids, or nothing after a failure (reported).
std::vector<DWORD> RunWriters(const std::vector<std::wstring>& programs, const std::wstring& base, int lines,
                              const std::function<void(ChildSignals&)>& whileWriting = {})
{
    ChildSignals signals;
    if (!signals.ready || !signals.go) {
        ADD_FAILURE() << "no semaphore or event for the writers";
        return {};
    }
    std::vector<std::unique_ptr<ChildCase>> writers;
    std::vector<const ChildCase*> waiting;
    for (int w = 0; w < kWriters; ++w) {
        SetEnvironmentVariableW(kChildVariable, signals.Setup(w, base, lines).c_str());
        writers.push_back(std::make_unique<ChildCase>("writer", programs[static_cast<size_t>(w) % programs.size()]));
        SetEnvironmentVariableW(kChildVariable, nullptr);
        waiting.push_back(writers.back().get());
        if (writers.back()->ProcessId() == 0) {
            ADD_FAILURE() << "writer " << w << " did not start";
            return {};
        }
    }
    if (!AllReady(signals.ready.get(), waiting, kWriters)) {
        for (std::unique_ptr<ChildCase>& writer : writers) {
            ADD_FAILURE() << "the writers did not all get ready; one of them:\n" << writer->Finish(0).output;
        }
        return {};
    }
    if (whileWriting) {
        whileWriting(signals);
    } else {
        SetEvent(signals.go.get());
    }
    std::vector<DWORD> processIds;
    bool passed = true;
    for (std::unique_ptr<ChildCase>& writer : writers) {
        processIds.push_back(writer->ProcessId());
        const ChildResult result = writer->Finish(kChildTimeLimitMs);
        EXPECT_TRUE(ChildPassed(result)) << result.output;
        passed = passed && ChildPassed(result);
    }
    return passed ? processIds : std::vector<DWORD>();
}

std::wstring TagOf(DWORD processId)
{
    return ProgramFileName() + L":" + std::to_wstring(processId);
}

// The lines of a log file grouped by the tag of the process that wrote them.
std::map<std::wstring, std::vector<LogLine>> LinesByTag(const LogFileContent& content)
{
    std::map<std::wstring, std::vector<LogLine>> byTag;
    for (const LogLine& line : content.lines) {
        byTag[line.tag].push_back(line);
    }
    return byTag;
}

// Checks that the log holds every line of every writer once, whole and apart from the others.
void ExpectEveryLineOnceAndWhole(const std::vector<DWORD>& processIds, const std::wstring& base, int lines)
{
    const LogFileContent content = ReadLogFile(DiagnosticLogPath());
    ASSERT_TRUE(content.readable) << Narrow(DiagnosticLogPath());
    EXPECT_TRUE(content.malformed.empty())
        << content.malformed.size() << " torn or merged lines, the first: " << Narrow(content.malformed.front());
    std::map<std::wstring, std::vector<LogLine>> byTag = LinesByTag(content);
    EXPECT_EQ(byTag.size(), processIds.size()) << "lines of processes other than the writers";
    for (size_t w = 0; w < processIds.size(); ++w) {
        ExpectWriterLines(byTag[TagOf(processIds[w])], base, static_cast<int>(w), lines);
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

// This program and the other architecture's, when it is built: writers take them in turn.
std::vector<std::wstring> BothArchitectures()
{
    const std::wstring peer = PeerTestProgram();
    if (peer.empty()) {
        std::printf("the other architecture's test program %s is not built: only this one writes\n",
                    ZARN_PEER_TEST_PROGRAM);
        return {ThisProgram()};
    }
    return {ThisProgram(), peer};
}

// Names in the log's folder other than the log, ".old" and the test's own backups of them: a full
// file left under a name of its own.
std::vector<std::string> LeftoversBesideTheLog()
{
    std::vector<std::string> leftovers;
    const std::filesystem::path log(DiagnosticLogPath());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(log.parent_path(), error)) {
        const std::wstring name = entry.path().filename().wstring();
        if (name != log.filename().wstring() && name != log.filename().wstring() + L".old" &&
            name.find(L".kept-") == std::wstring::npos) {
            leftovers.push_back(Narrow(name));
        }
    }
    return leftovers;
}

// The size of a file, -1 when it does not exist.
int64_t SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

}  // namespace

TEST(SharedLog, ProcessesWritingAtOnceKeepEveryLineWholeAndApart)
{
    if (WroteAsWriterChild()) {
        return;
    }
    LoggingScene logging;
    TempDir dir;
    const std::wstring base = dir / L"missing";
    const std::vector<DWORD> processIds = RunWriters({ThisProgram()}, base, kLinesPerWriter);
    if (!processIds.empty()) {
        ExpectEveryLineOnceAndWhole(processIds, base, kLinesPerWriter);
    }
}

TEST(SharedLog, ProcessesOfBothArchitecturesWritingAtOnceKeepEveryLineWholeAndApart)
{
    if (WroteAsWriterChild()) {
        return;
    }
    const std::wstring peer = PeerTestProgram();
    if (peer.empty()) {
        GTEST_SKIP() << "the other architecture's test program " << ZARN_PEER_TEST_PROGRAM
                     << " is not built (tools/test builds every preset before it tests any)";
    }
    LoggingScene logging;
    TempDir dir;
    const std::wstring base = dir / L"missing";
    const std::vector<DWORD> processIds = RunWriters({ThisProgram(), peer}, base, kLinesPerWriter);
    if (!processIds.empty()) {
        ExpectEveryLineOnceAndWhole(processIds, base, kLinesPerWriter);
    }
}

namespace {

constexpr int kCrossingRounds = 3;
constexpr int kCrossingLines = 1000;
// About the bytes of a writer's line; the prefilled log leaves room for a quarter of all lines,
// so that every writer writes on both sides of the rotation.
constexpr int64_t kApproxLineBytes = 256;
constexpr int64_t kCrossingStartSize = kRotateAbove - kWriters * kCrossingLines * kApproxLineBytes / 4;

// How the questions of a writer split between ".old" and the new log: k = the first question in
// the new log; every question before it must be in ".old" once, every later one in the new log
// once. Answers the questions that are not where they should be.
int MisplacedQuestions(const WriterLines& full, const WriterLines& fresh)
{
    const int split = full.Span().second;
    int misplaced = 0;
    for (size_t i = 0; i < full.questions.size(); ++i) {
        const bool before = static_cast<int>(i) < split;
        misplaced += full.questions[i] != (before ? 1 : 0) || fresh.questions[i] != (before ? 0 : 1) ? 1 : 0;
    }
    return misplaced;
}

// Four writers of both architectures whose lines push the log over the limit together, in several
// rounds. One of them rotates it, once; the others follow to the new log.
void CrossTheLimitTogether(bool oldExists)
{
    LoggingScene logging;
    const std::wstring log = DiagnosticLogPath();
    const std::wstring old = log + L".old";
    const std::vector<std::wstring> programs = BothArchitectures();
    for (int round = 0; round < kCrossingRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DeleteFileW(log.c_str());
        DeleteFileW(old.c_str());
        const std::string kept = "kept from an earlier rotation, round " + std::to_string(round);
        if (oldExists) {
            WriteFileBytes(old, kept);
        }
        ExtendFile(log, kCrossingStartSize);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        TempDir dir;
        const std::wstring base = dir / L"missing";
        const std::vector<DWORD> processIds = RunWriters(programs, base, kCrossingLines);
        if (processIds.empty()) {
            return;
        }
        EXPECT_EQ(LeftoversBesideTheLog(), std::vector<std::string>()) << "a full file left beside the log";
        const LogFileContent fresh = ReadLogFile(log);
        ASSERT_TRUE(fresh.readable) << "no log after the rotation";
        EXPECT_TRUE(fresh.malformed.empty()) << Narrow(fresh.malformed.front());
        std::map<std::wstring, std::vector<LogLine>> freshByTag = LinesByTag(fresh);
        EXPECT_EQ(freshByTag.size(), static_cast<size_t>(kWriters)) << "a writer missing from the new log";

        LogFileContent full;
        if (oldExists) {
            EXPECT_EQ(ReadFileBytes(old), kept) << "\".old\" was changed";
        } else {
            full = ReadLogFile(old, static_cast<uint64_t>(kCrossingStartSize));
            ASSERT_TRUE(full.readable) << "no \".old\"";
            EXPECT_TRUE(full.malformed.empty()) << Narrow(full.malformed.front());
        }
        std::map<std::wstring, std::vector<LogLine>> fullByTag = LinesByTag(full);
        for (size_t w = 0; w < processIds.size(); ++w) {
            SCOPED_TRACE("writer " + std::to_string(w));
            const std::wstring tag = TagOf(processIds[w]);
            const WriterLines after(freshByTag[tag], base, static_cast<int>(w), kCrossingLines);
            // Started once in the new log and ended there: one rotation, followed once.
            EXPECT_EQ(after.Count(L"=== start ==="), 1);
            EXPECT_EQ(after.Count(L"==== end ===="), 1);
            EXPECT_EQ(after.Unexpected(), "");
            if (oldExists) {
                // The lines before the rotation went with the full file; every later one is here.
                const auto [first, end] = after.Span();
                EXPECT_EQ(end, kCrossingLines);
                EXPECT_EQ(std::count(after.questions.begin() + first, after.questions.end(), 1), end - first)
                    << "questions after the rotation missing from the new log, or repeated";
            } else {
                const WriterLines before(fullByTag[tag], base, static_cast<int>(w), kCrossingLines);
                EXPECT_EQ(before.Count(L"=== start ==="), 1);
                EXPECT_EQ(before.Count(L"==== end ===="), 1);
                EXPECT_EQ(before.Unexpected(), "");
                EXPECT_EQ(MisplacedQuestions(before, after), 0)
                    << "questions not exactly once, or not ending in \".old\" where they begin in the new log";
            }
        }
    }
}

}  // namespace

TEST(SharedLog, WritersCrossingTheLimitTogetherRotateItOnceAndLoseNoLine)
{
    if (WroteAsWriterChild()) {
        return;
    }
    CrossTheLimitTogether(false);
}

TEST(SharedLog, WritersCrossingTheLimitTogetherKeepTheOldFileAndWriteOnInTheNewLog)
{
    if (WroteAsWriterChild()) {
        return;
    }
    CrossTheLimitTogether(true);
}

namespace {

// Child "gate-holder": takes the gate of the log as a writing process does and tells the parent;
// then it waits there, the gate held, until it is ended.
void HoldTheGateUntilEnded()
{
    const ChildSetup setup = ReadChildSetup();
    LogAppendGate gate;
    ASSERT_TRUE(gate.Open(DiagnosticLogPath()));
    ASSERT_EQ(gate.Enter(), LogAppendGate::Entry::Held);
    UniqueHandle ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, setup.readyName.c_str()));
    ASSERT_TRUE(ready && ReleaseSemaphore(ready.get(), 1, nullptr));
    Sleep(kChildTimeLimitMs);
}

}  // namespace

TEST(SharedLog, AGateHolderKilledWhileOthersWaitCostsNoLine)
{
    if (WroteAsWriterChild()) {
        return;
    }
    if (IsChildCase("gate-holder")) {
        HoldTheGateUntilEnded();
        return;
    }
    constexpr int kLines = 1000;
    LoggingScene logging;
    TempDir dir;
    const std::wstring base = dir / L"missing";
    std::unique_ptr<ChildCase> holder;
    const std::vector<DWORD> processIds = RunWriters(BothArchitectures(), base, kLines, [&](ChildSignals& signals) {
        SetEnvironmentVariableW(kChildVariable, signals.Setup(kWriters, base, 0).c_str());
        holder = std::make_unique<ChildCase>("gate-holder");
        SetEnvironmentVariableW(kChildVariable, nullptr);
        const bool holding = AllReady(signals.ready.get(), {holder.get()}, 1);
        SetEvent(signals.go.get());
        if (!holding) {
            ADD_FAILURE() << "the gate holder did not get ready:\n" << holder->Finish(0).output;
            return;
        }
        // The writers' first lines wait for the gate; its holder ends halfway through their wait.
        Sleep(static_cast<DWORD>(LogAppendGate::kWaitMs / 2));
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, holder->ProcessId()));
        EXPECT_TRUE(process && TerminateProcess(process.get(), 1)) << "the gate holder was not ended";
    });
    if (!processIds.empty()) {
        ExpectEveryLineOnceAndWhole(processIds, base, kLines);
    }
}

namespace {

// Child "holder": its log open with one line, ready; at the parent's signal one more line.
void AskBeforeAndAfterARotationElsewhere()
{
    ChildScene scene;
    ASSERT_TRUE(scene.Start());
    EXPECT_EQ(scene.Ask(L"before"), S_FALSE);
    ASSERT_TRUE(scene.ReadyThenWait());
    EXPECT_EQ(scene.Ask(L"after"), S_FALSE);
}

// Child "rotator": asks until its lines have pushed the log over the limit and it rotated it
// (the log is a new, small file then).
void AskUntilTheLogRotates()
{
    ChildScene scene;
    ASSERT_TRUE(scene.Start());
    const std::wstring log = DiagnosticLogPath();
    for (int i = 0; i < 100000 && SizeOf(log) > kRotateAbove / 2; ++i) {
        scene.Ask(std::to_wstring(i));
    }
    EXPECT_LT(SizeOf(log), kRotateAbove / 2) << "no rotation";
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

// In a child of the rotation tests, does its work and answers true; false in the parent.
bool AskedAsRotationChild()
{
    if (IsChildCase("holder")) {
        AskBeforeAndAfterARotationElsewhere();
        return true;
    }
    if (IsChildCase("rotator")) {
        AskUntilTheLogRotates();
        return true;
    }
    return false;
}

// A holder that wrote one line and then idles while a rotator pushes the log over the limit: the
// holder's next line goes to the new log, which exists afterwards and holds one rotation.
void MoveOnAcrossARotation(bool oldExists)
{
    LoggingScene logging;
    const std::wstring log = DiagnosticLogPath();
    const std::wstring old = log + L".old";
    const std::string kept = "kept from an earlier rotation";
    if (oldExists) {
        WriteFileBytes(old, kept);
    }
    // The holder's lines fit below the limit; the rotator's push the log over it.
    const int64_t startSize = kRotateAbove - 4096;
    ExtendFile(log, startSize);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    TempDir dir;
    const std::wstring base = dir / L"missing";
    ChildSignals signals;
    ASSERT_TRUE(signals.ready && signals.go);
    SetEnvironmentVariableW(kChildVariable, signals.Setup(0, base, 0).c_str());
    ChildCase holder("holder");
    ASSERT_TRUE(AllReady(signals.ready.get(), {&holder}, 1)) << holder.Finish(0).output;
    ChildCase rotator("rotator");
    SetEnvironmentVariableW(kChildVariable, nullptr);
    const DWORD rotatorId = rotator.ProcessId();
    const ChildResult rotated = rotator.Finish(kChildTimeLimitMs);
    ASSERT_TRUE(ChildPassed(rotated)) << rotated.output;
    ASSERT_TRUE(SetEvent(signals.go.get()));
    const DWORD holderId = holder.ProcessId();
    const ChildResult held = holder.Finish(kChildTimeLimitMs);
    ASSERT_TRUE(ChildPassed(held)) << held.output;

    const std::map<std::wstring, std::string> who = {{TagOf(holderId), "holder"}, {TagOf(rotatorId), "rotator"}};
    const std::wstring questionPrefix = L"ShellDoneOverlayIcon " + base + L"\\";
    const LogFileContent fresh = ReadLogFile(log);
    ASSERT_TRUE(fresh.readable) << "no log after the rotation";
    EXPECT_TRUE(fresh.malformed.empty());
    EXPECT_EQ(WhoSaidWhat(fresh, who, questionPrefix),
              (std::vector<std::string>{"rotator: === start ===", "rotator: ==== end ====", "holder: === start ===",
                                        "holder: question after", "holder: ==== end ===="}));
    EXPECT_EQ(LeftoversBesideTheLog(), std::vector<std::string>()) << "a full file left beside the log";
    if (oldExists) {
        EXPECT_EQ(ReadFileBytes(old), kept) << "\".old\" was changed";
        return;
    }
    const LogFileContent full = ReadLogFile(old, static_cast<uint64_t>(startSize));
    ASSERT_TRUE(full.readable);
    EXPECT_TRUE(full.malformed.empty());
    std::vector<std::string> fullLines = WhoSaidWhat(full, who, questionPrefix);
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
}

}  // namespace

TEST(SharedLog, AProcessMovesOnToTheNewLogWhenAnotherRotatedIt)
{
    if (AskedAsRotationChild()) {
        return;
    }
    MoveOnAcrossARotation(false);
}

TEST(SharedLog, AnIdleHolderMovesOnToTheNewLogWhenAnotherDeletedTheFullOne)
{
    if (AskedAsRotationChild()) {
        return;
    }
    MoveOnAcrossARotation(true);
}
