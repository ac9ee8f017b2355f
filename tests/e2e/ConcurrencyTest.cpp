// The real library under load, as Explorer uses it: many threads, each in its own single-threaded
// apartment with its own overlay objects, asking about a mixed tree of shared folders while the
// log is on and rotates; and objects made and dropped a hundred thousand times without the
// process growing. Each case runs in a child process of its own, so the library starts there
// with a fresh logger that finds the switches and the log folder set up by the parent.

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
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace zarn_test;
using namespace zarn_load;

namespace {

constexpr wchar_t kFixtureVariable[] = L"ZARN_E2E_FIXTURE";
constexpr int kThreads = 8;
constexpr int kQuestionsPerThread = 10000;
constexpr int kLifetimeCycles = 100000;
constexpr int64_t kRotateAbove = 104857600;
// The log starts this far below the rotation size: more than the single-threaded pass writes,
// far less than the threads do, so the rotation falls due while they run.
constexpr int64_t kRotationHeadroom = 2 * 1024 * 1024;

struct Question {
    uint8_t classIndex;
    std::wstring path;
    HRESULT expected;
};

// The mixed tree: shared folders of every kind, files in and around them, and paths that do
// not exist. Creates it on disk when asked; the child rebuilds only the list.
std::vector<Question> MixedTree(const std::wstring& base, bool create)
{
    const std::string user = CurrentUserUtf8();
    std::string otherCase = user;
    for (char& c : otherCase) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    const std::wstring rw = base + L"\\rw";
    const std::wstring ro = base + L"\\ro";
    const std::wstring foreign = base + L"\\foreign";
    const std::wstring upper = base + L"\\case";
    const std::wstring branded = base + L"\\branded";
    const std::wstring stream = base + L"\\stream";
    const std::wstring outer = base + L"\\outer";
    const std::wstring inner = outer + L"\\inner";
    const std::wstring plain = base + L"\\plain";
    const std::wstring garbage = base + L"\\garbage";
    if (create) {
        MakeSharedFolder(rw, FolderDescription(2, 1, user));
        MakeSharedFolder(ro, FolderDescription(1, 0, user));
        MakeSharedFolder(foreign, FolderDescription(2, 1, "someone-else"));
        MakeSharedFolder(upper, FolderDescription(2, 1, otherCase));
        MakeSharedFolder(branded,
                         "d8:brandingi1e4:modei1e5:owner" + std::to_string(user.size()) + ":" + user + "4:typei2ee");
        MakeSharedFolder(stream, "");
        WriteTypeStream(stream, FolderDescription(1, 1, user));
        MakeSharedFolder(outer, FolderDescription(2, 1, user));
        MakeSharedFolder(inner, FolderDescription(1, 0, "someone-else"));
        MakeFolders(plain);
        MakeSharedFolder(garbage, "this is no bencode");
        for (const std::wstring& file :
             {rw + L"\\a.txt", rw + L"\\sub\\b.doc", rw + L"\\sub\\deep\\c", rw + L"\\x.zqpl", rw + L"\\y.ZQPL",
              ro + L"\\a.txt", foreign + L"\\a.txt", branded + L"\\a.txt", stream + L"\\f.txt", inner + L"\\f.txt",
              plain + L"\\f.txt", garbage + L"\\f.txt"}) {
            WriteFileBytes(file, "content");
        }
    }
    const uint8_t kRW = kReadWriteClass;
    const uint8_t kRO = kReadOnlyClass;
    const uint8_t kDone = kDoneClass;
    return {
        {kRW, rw, S_OK},
        {kRO, rw, S_FALSE},
        {kDone, rw + L"\\a.txt", S_OK},
        {kDone, rw + L"\\sub\\b.doc", S_OK},
        {kDone, rw + L"\\sub\\deep\\c", S_OK},
        {kDone, rw + L"\\x.zqpl", S_FALSE},
        {kDone, rw + L"\\y.ZQPL", S_OK},
        {kDone, rw + L"\\.zarn\\ID", S_FALSE},
        {kDone, rw + L"\\sub", S_FALSE},
        {kRW, rw + L"\\sub", S_FALSE},
        {kRO, ro, S_OK},
        {kRW, ro, S_FALSE},
        {kDone, ro + L"\\a.txt", S_FALSE},
        {kRW, foreign, S_FALSE},
        {kDone, foreign + L"\\a.txt", S_FALSE},
        {kRW, upper, S_FALSE},
        {kRW, branded, S_FALSE},
        {kDone, branded + L"\\a.txt", S_FALSE},
        {kRO, stream, S_OK},
        {kDone, stream + L"\\f.txt", S_OK},
        {kRW, outer, S_OK},
        {kRO, inner, S_FALSE},
        {kDone, inner + L"\\f.txt", S_OK},
        {kRW, plain, S_FALSE},
        {kDone, plain + L"\\f.txt", S_FALSE},
        {kRW, garbage, S_FALSE},
        {kDone, garbage + L"\\f.txt", S_FALSE},
        {kRO, base + L"\\nothing", S_FALSE},
        {kDone, base + L"\\nothing\\f.txt", S_FALSE},
    };
}

size_t ObjectSlot(uint8_t classIndex)
{
    return classIndex == kReadWriteClass ? 0 : classIndex == kReadOnlyClass ? 1 : 2;
}

// Question i of thread t: every thread walks the whole list, each from its own starting point.
size_t QuestionIndex(int thread, int i, size_t count)
{
    return (static_cast<size_t>(thread) * 5 + static_cast<size_t>(i) * 7) % count;
}

// The lines the library writes for one question.
void CountExpectedLines(const Question& question, HRESULT answer, std::map<std::wstring, int64_t>& expected)
{
    if (question.classIndex == kDoneClass) {
        ++expected[L"ShellDoneOverlayIcon " + question.path];
    } else {
        ++expected[L"ShellFolderOverlayIcon " + question.path];
        ++expected[answer == S_OK ? L"OK" : L"FALSE"];
    }
}

std::wstring FixturePath()
{
    wchar_t value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(kFixtureVariable, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

// Sets the child's fixture path for the scope.
class FixtureVariable {
public:
    explicit FixtureVariable(const std::wstring& path) { SetEnvironmentVariableW(kFixtureVariable, path.c_str()); }
    ~FixtureVariable() { SetEnvironmentVariableW(kFixtureVariable, nullptr); }
};

// What the process holds after a stretch of work against before it. A leak of one handle per
// thousand questions or lifetimes, or of 20 bytes per one, exceeds these bounds.
void ExpectNoGrowth(const ProcessResources& before, const ProcessResources& after, const char* stretch)
{
    std::printf("%s: handles %llu -> %llu (%s), private bytes %llu -> %llu (%s)\n", stretch,
                static_cast<unsigned long long>(before.handles), static_cast<unsigned long long>(after.handles),
                after.handleSource, static_cast<unsigned long long>(before.privateBytes),
                static_cast<unsigned long long>(after.privateBytes), after.memorySource);
    ASSERT_GT(before.handles, 0u) << "no way to count the process's handles";
    ASSERT_GT(before.privateBytes, 0u) << "no way to measure the process's private bytes";
    EXPECT_LE(after.handles, before.handles + 16) << stretch;
    EXPECT_LE(after.privateBytes, before.privateBytes + 2 * 1024 * 1024) << stretch;
}

// The child's line of ExpectNoGrowth, for the parent's output.
std::string GrowthReport(const ChildResult& child)
{
    size_t report = child.output.find(": handles ");
    if (report == std::string::npos) {
        return "no report of the process's resources";
    }
    size_t begin = child.output.rfind('\n', report);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return child.output.substr(begin, child.output.find('\n', report) - begin);
}

// Work of the child: a single-threaded pass for the reference answers, then the threads. The
// log gets exactly the lines counted here; the parent compares.
void AskFromManyApartments()
{
    const std::wstring base = FixturePath();
    ASSERT_FALSE(base.empty());
    const std::vector<Question> questions = MixedTree(base, false);
    OverlayLibrary library(zarn_e2e::DllPath());
    ASSERT_TRUE(library.IsLoaded()) << Narrow(zarn_e2e::DllPath());

    std::vector<HRESULT> reference(questions.size());
    {
        OverlayRef objects[3] = {library.CreateOverlay(kReadWriteClass), library.CreateOverlay(kReadOnlyClass),
                                 library.CreateOverlay(kDoneClass)};
        for (const OverlayRef& object : objects) {
            ASSERT_TRUE(object);
        }
        for (size_t q = 0; q < questions.size(); ++q) {
            reference[q] = objects[ObjectSlot(questions[q].classIndex)]->IsMemberOf(questions[q].path.c_str(), 0);
            EXPECT_EQ(reference[q], questions[q].expected)
                << Narrow(questions[q].path) << " asked of class " << int(questions[q].classIndex);
        }
    }

    // The threads ask in two halves and wait at a barrier after each, where this thread counts
    // what the process holds: between the two counts only questions were asked (with their
    // lines), so nothing may have grown. A thread without objects still meets the barriers.
    std::atomic<int64_t> mismatches{0};
    std::atomic<int> threadsWithObjects{0};
    ThreadBarrier halves(kThreads + 1);
    std::vector<TestThread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
            {
                OverlayRef objects[3] = {library.CreateOverlay(kReadWriteClass), library.CreateOverlay(kReadOnlyClass),
                                         library.CreateOverlay(kDoneClass)};
                const bool ready = apartment && objects[0] && objects[1] && objects[2];
                threadsWithObjects += ready ? 1 : 0;
                for (int half = 0; half < 2; ++half) {
                    for (int i = half * kQuestionsPerThread / 2; ready && i < (half + 1) * kQuestionsPerThread / 2;
                         ++i) {
                        size_t q = QuestionIndex(t, i, questions.size());
                        HRESULT answer = objects[ObjectSlot(questions[q].classIndex)]->IsMemberOf(
                            questions[q].path.c_str(), 0);
                        if (answer != reference[q]) {
                            ++mismatches;
                        }
                    }
                    halves.ArriveAndWait();
                }
            }
            if (apartment) {
                CoUninitialize();
            }
        });
    }
    halves.ArriveAndWait();
    const ProcessResources middle = MeasureProcessResources();
    halves.ArriveAndWait();
    const ProcessResources end = MeasureProcessResources();
    for (TestThread& thread : threads) {
        thread.Join();
    }
    EXPECT_EQ(threadsWithObjects.load(), kThreads);
    ExpectNoGrowth(middle, end, "the second half of the questions");
    EXPECT_EQ(mismatches.load(), 0) << "answers under load differ from the single-threaded answers";
}

// Child of the lifetime case: objects made, asked and dropped; what the process holds must not
// grow. A warm-up pass first, so that one-time allocations (the logger, the C runtime's and the
// system's caches, thread-local blocks) are in the baseline.
void CycleObjects()
{
    const std::wstring base = FixturePath();
    ASSERT_FALSE(base.empty());
    const std::vector<Question> questions = MixedTree(base, false);
    OverlayLibrary library(zarn_e2e::DllPath());
    ASSERT_TRUE(library.IsLoaded()) << Narrow(zarn_e2e::DllPath());

    // Most cycles ask about a path that does not exist (cheap for the file system, the same
    // object lifetime for the library); every eighth walks the mixed tree. Each thread keeps one
    // factory per class and replaces one every 16 cycles, so factories come and go as well.
    // Eight threads keep Wine's server busy: every birth and death reads the log switch there.
    const std::vector<Question> absent = {{kReadWriteClass, base + L"\\nothing", S_FALSE},
                                          {kReadOnlyClass, base + L"\\nothing", S_FALSE},
                                          {kDoneClass, base + L"\\nothing\\f.txt", S_FALSE}};
    std::atomic<int64_t> failures{0};
    auto cycle = [&](int cycles) {
        std::vector<TestThread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
                {
                    ComRef<IClassFactory> factories[3] = {library.CreateFactory(kReadWriteClass),
                                                          library.CreateFactory(kReadOnlyClass),
                                                          library.CreateFactory(kDoneClass)};
                    for (int i = 0; i < cycles / kThreads; ++i) {
                        const Question& question = i % 8 == 0 ? questions[QuestionIndex(t, i / 8, questions.size())]
                                                              : absent[static_cast<size_t>(i) % absent.size()];
                        const size_t slot = ObjectSlot(question.classIndex);
                        if (i % 16 == 15) {
                            factories[slot] = library.CreateFactory(question.classIndex);
                        }
                        OverlayRef object;
                        if (!factories[slot] ||
                            FAILED(factories[slot]->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                                                   object.put())) ||
                            object->IsMemberOf(question.path.c_str(), 0) != question.expected) {
                            ++failures;
                        }
                    }
                }
                if (apartment) {
                    CoUninitialize();
                }
            });
        }
        for (TestThread& thread : threads) {
            thread.Join();
        }
    };
    cycle(kLifetimeCycles / 50);
    const ProcessResources before = MeasureProcessResources();
    cycle(kLifetimeCycles);
    const ProcessResources after = MeasureProcessResources();

    EXPECT_EQ(failures.load(), 0);
    ExpectNoGrowth(before, after, "100,000 object lifetimes");
}

// What the parent sets up for its child: the mixed tree, the overlays switched on, the log on
// or off, and in memory when possible.
struct LoadScene {
    RegistryKeySnapshot productKey{HKEY_CURRENT_USER, kProductKey};
    RoamingFolderInMemory memoryFolder;
    LogFilesBackup logFiles;  // after the redirection: keeps the files of the folder in use
    ShallowTempDir dir;
    std::wstring base = dir.Path();

    explicit LoadScene(bool logging)
    {
        MixedTree(base, true);
        SetOverlaySwitch(1);
        SetLogSwitch(logging ? 1 : 0);
    }
};

}  // namespace

TEST(LoadTest, EightApartmentsAnswerAsOneThreadAndTheLogKeepsWholeLinesAcrossARotation)
{
    if (IsChildCase("apartments")) {
        AskFromManyApartments();
        return;
    }
    LoadScene scene(true);
    const std::wstring log = DiagnosticLogPath();
    ASSERT_FALSE(log.empty());
    const int64_t startSize = kRotateAbove - kRotationHeadroom;
    ExtendFile(log, startSize);
    if (HasFatalFailure()) {
        return;
    }

    FixtureVariable fixture(scene.base);
    ChildResult child = RunChildCase("apartments", 600000);
    ASSERT_TRUE(ChildPassed(child)) << child.output;
    std::printf("%s\n", GrowthReport(child).c_str());

    // The expected lines: every question of the child, the marker lines of two openings and two
    // closings (the rotation and the unload), and one interface query per object made.
    const std::vector<Question> questions = MixedTree(scene.base, false);
    std::map<std::wstring, int64_t> expected;
    for (const Question& question : questions) {
        CountExpectedLines(question, question.expected, expected);
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kQuestionsPerThread; ++i) {
            const Question& question = questions[QuestionIndex(t, i, questions.size())];
            CountExpectedLines(question, question.expected, expected);
        }
    }
    expected[L"=== start ==="] += 2;
    expected[L"==== end ===="] += 2;
    expected[L"IconOverlayBase::QueryInterface"] += 3 * (1 + kThreads);

    // The rotation moved the full file, its zero-filled start included, to ".old".
    const std::wstring old = log + L".old";
    WIN32_FILE_ATTRIBUTE_DATA oldData = {};
    ASSERT_TRUE(GetFileAttributesExW(old.c_str(), GetFileExInfoStandard, &oldData)) << "no rotation happened";
    const int64_t oldSize = (static_cast<int64_t>(oldData.nFileSizeHigh) << 32) | oldData.nFileSizeLow;
    EXPECT_GT(oldSize, kRotateAbove);
    LogFileContent before = ReadLogFile(old, static_cast<uint64_t>(startSize));
    LogFileContent after = ReadLogFile(log);
    ASSERT_TRUE(before.readable && after.readable);
    EXPECT_TRUE(before.malformed.empty())
        << before.malformed.size() << " malformed lines, first: " << Narrow(before.malformed.front());
    EXPECT_TRUE(after.malformed.empty()) << after.malformed.size()
                                         << " malformed lines, first: " << Narrow(after.malformed.front());
    ASSERT_FALSE(before.lines.empty());
    ASSERT_FALSE(after.lines.empty());
    EXPECT_EQ(before.lines.front().message, L"=== start ===");
    EXPECT_EQ(before.lines.back().message, L"==== end ====");
    EXPECT_EQ(after.lines.front().message, L"=== start ===");
    EXPECT_EQ(after.lines.back().message, L"==== end ====");

    std::vector<LogLine> all = std::move(before.lines);
    all.insert(all.end(), after.lines.begin(), after.lines.end());
    const std::wstring tag = all.front().tag;
    EXPECT_EQ(tag.substr(0, tag.rfind(L':')), ProgramFileName());
    int64_t otherTags = 0;
    for (const LogLine& line : all) {
        otherTags += line.tag != tag ? 1 : 0;
    }
    EXPECT_EQ(otherTags, 0) << "lines of one process carry different tags";

    std::map<std::wstring, int64_t> seen = CountMessages(all);
    for (const auto& [message, count] : expected) {
        EXPECT_EQ(seen[message], count) << Narrow(message);
    }
    for (const auto& [message, count] : seen) {
        EXPECT_TRUE(expected.count(message) == 1) << "unexpected line: " << Narrow(message) << " (" << count << "x)";
    }
}

TEST(LoadTest, HundredThousandObjectLifetimesLeaveNoHandleOrMemoryBehind)
{
    if (IsChildCase("lifetimes")) {
        CycleObjects();
        return;
    }
    // The log stays off: every birth and death of an object reads the switch anyway, and the
    // apartments case above counts what the process holds across 40,000 logged questions.
    LoadScene scene(false);
    FixtureVariable fixture(scene.base);
    ChildResult child = RunChildCase("lifetimes", 600000);
    EXPECT_TRUE(ChildPassed(child)) << child.output;
    std::printf("%s\n", GrowthReport(child).c_str());
}
