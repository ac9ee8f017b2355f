// The real library against folders and paths built to break it: descriptions nested as deep as
// the size bound allows and a million deep beyond it (whole and cut off), with thousands of keys,
// with lengths and numbers too large for any integer, huge random and empty files, directories
// where files belong, and paths of tens of thousands of characters or full of reserved characters. Every question must
// answer S_OK or S_FALSE exactly as the membership rules say, and return in bounded time on a thread whose stack is
// only 256 KiB, as a host's worker thread may have. The log is on, so every path also goes through the formatter.
//
// The questions run in a child process: a stack overflow or a crash there fails this test
// instead of ending the whole test program.

#include "E2eSupport.h"
#include "LoadFixtures.h"

#include "support/LogFiles.h"
#include "support/OverlayLibrary.h"
#include "support/RegistrySnapshot.h"
#include "support/SharedFolder.h"
#include "support/SmallStack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zarn_test;
using namespace zarn_load;

namespace {

constexpr size_t kHostStack = 256 * 1024;
// A hang guard, not a speed goal: the slowest case reads and parses 64 KiB.
constexpr DWORD kQuestionTimeLimitMs = 60000;
constexpr size_t kMillion = 1000000;

// "d4:modei1e5:owner<user>4:typei2e" without its closing 'e': a read-write description of the
// current user with the mode flag set, to which a case appends its own entries.
std::string ValidHead()
{
    const std::string user = CurrentUserUtf8();
    return "d4:modei1e5:owner" + std::to_string(user.size()) + ":" + user + "4:typei2e";
}

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string RandomBytes(size_t size)
{
    std::mt19937 random(20240917);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 4) {
        uint32_t word = random();
        for (size_t k = 0; k < 4 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>(word >> (8 * k));
        }
    }
    bytes[0] = 'd';  // a dictionary begins, so the parser has to work through the noise
    return bytes;
}

// A shared folder whose metadata a case lays out itself, and what the three overlays answer:
// read-write and read-only about the root, done about the file f.txt in it.
struct FolderCase {
    const char* name;
    std::function<void(const std::wstring& root)> build;
    HRESULT readWrite;
    HRESULT readOnly;
    HRESULT done;
};

std::vector<FolderCase> FolderCases()
{
    const std::string head = ValidHead();
    auto description = [](std::string bytes) {
        return [bytes = std::move(bytes)](const std::wstring& root) { MakeSharedFolder(root, bytes); };
    };
    return {
        // Nesting as deep as a description within the size bound can hold is parsed.
        {"30,000 nested lists inside a valid description",
         description(head + "1:z" + std::string(30000, 'l') + std::string(30000, 'e') + "e"), S_OK, S_FALSE, S_OK},
        {"30,000 nested lists, cut off", description(head + "1:z" + std::string(30000, 'l')), S_FALSE, S_FALSE,
         S_FALSE},
        {"12,000 nested dictionaries inside a valid description",
         description(head + "1:z" + Repeat("d1:a", 12000) + "i0e" + std::string(12000, 'e') + "e"), S_OK, S_FALSE,
         S_OK},
        {"12,000 nested dictionaries, cut off", description(head + "1:z" + Repeat("d1:a", 12000)), S_FALSE, S_FALSE,
         S_FALSE},
        {"4,000 keys",
         [head](const std::wstring& root) {
             std::string bytes = head;
             char key[32];
             for (int i = 0; i < 4000; ++i) {
                 snprintf(key, sizeof key, "7:k%06di%de", i, i);
                 bytes += key;
             }
             MakeSharedFolder(root, bytes + "e");
         },
         S_OK, S_FALSE, S_OK},
        // Beyond the size bound every description reads as absent, however valid.
        {"a million nested lists inside a valid description",
         description(head + "1:z" + std::string(kMillion, 'l') + std::string(kMillion, 'e') + "e"), S_FALSE, S_FALSE,
         S_FALSE},
        {"a million nested lists as the whole document",
         description(std::string(kMillion, 'l') + std::string(kMillion, 'e')), S_FALSE, S_FALSE, S_FALSE},
        {"half a million nested dictionaries, cut off", description(head + "1:z" + Repeat("d1:a", kMillion / 2)),
         S_FALSE, S_FALSE, S_FALSE},
        {"a declared string length of 20 digits", description(head + "1:z99999999999999999999:xe"), S_FALSE, S_FALSE,
         S_FALSE},
        {"a declared string length that wraps 64 bits to 1", description(head + "1:z18446744073709551617:xe"), S_FALSE,
         S_FALSE, S_FALSE},
        {"a type of 20 digits saturates, its low 32 bits are not 2",
         description("d4:modei1e5:owner" + std::to_string(CurrentUserUtf8().size()) + ":" + CurrentUserUtf8() +
                     "4:typei99999999999999999999ee"),
         S_FALSE, S_FALSE, S_OK},
        {"a 64 MiB random file", description(RandomBytes(64u << 20)), S_FALSE, S_FALSE, S_FALSE},
        {"4 KiB of NUL bytes", description(std::string(4096, '\0')), S_FALSE, S_FALSE, S_FALSE},
        {"an empty FolderType hides a valid _TYPE stream",
         [head](const std::wstring& root) {
             MakeSharedFolder(root, "");
             WriteFileBytes(root + L"\\.zarn\\FolderType", "");
             WriteTypeStream(root, head + "e");
         },
         S_FALSE, S_FALSE, S_FALSE},
        {"FolderType is a directory: the valid _TYPE stream is read",
         [head](const std::wstring& root) {
             MakeSharedFolder(root, "");
             MakeFolders(root + L"\\.zarn\\FolderType");
             WriteTypeStream(root, head + "e");
         },
         S_OK, S_FALSE, S_OK},
        {"FolderType is a directory and there is no stream",
         [](const std::wstring& root) {
             MakeSharedFolder(root, "");
             MakeFolders(root + L"\\.zarn\\FolderType");
         },
         S_FALSE, S_FALSE, S_FALSE},
        {".zarn\\ID is a directory",
         [head](const std::wstring& root) {
             MakeFolders(root + L"\\.zarn\\ID");
             WriteFileBytes(root + L"\\.zarn\\FolderType", head + "e");
         },
         S_FALSE, S_FALSE, S_FALSE},
        {".zarn is a file",
         [](const std::wstring& root) {
             MakeFolders(root);
             WriteFileBytes(root + L"\\.zarn", "d4:typei2ee");
         },
         S_FALSE, S_FALSE, S_FALSE},
    };
}

// A path asked of all three overlays, against a valid read-write root; none names an item.
struct PathCase {
    std::string name;
    std::wstring path;
};

std::vector<PathCase> PathCases(const std::wstring& good)
{
    std::vector<PathCase> cases;
    auto longName = [&](std::wstring prefix, size_t length) {
        prefix += L"\\";
        prefix.append(length - prefix.size(), L'x');
        return prefix;
    };
    auto shortFolders = [&](std::wstring path, size_t length) {
        while (path.size() + 2 <= length) {
            path += L"\\a";
        }
        return path;
    };
    cases.push_back({"one name making 32,000 characters below a root", longName(good, 32000)});
    cases.push_back({"short folders making 32,000 characters below a root", shortFolders(good, 32000)});
    cases.push_back({"a long-path form of 32,000 characters", longName(L"\\\\?\\" + good, 32000)});
    cases.push_back({"a long-path form of short folders, 32,000 characters", shortFolders(L"\\\\?\\" + good, 32000)});
    cases.push_back({"40,000 characters, beyond any Windows path", longName(good, 40000)});
    cases.push_back({"32,000 backslashes", std::wstring(32000, L'\\')});
    cases.push_back({"format directives in a name", good + L"\\%s%n%s%n%ls%S%x%p%%%I64d.txt"});
    const std::wstring reserved = L"<>:\"/\\|?*";
    std::vector<wchar_t> characters(reserved.begin(), reserved.end());
    for (wchar_t c = 1; c < 32; ++c) {
        characters.push_back(c);
    }
    for (wchar_t c : characters) {
        char name[48];
        snprintf(name, sizeof name, "reserved character U+%04X", static_cast<unsigned>(c));
        cases.push_back({std::string(name) + " in a file name", good + L"\\f" + std::wstring(1, c) + L"x.txt"});
        cases.push_back({std::string(name) + " after the root", good + std::wstring(1, c) + L"x"});
    }
    return cases;
}

// Asks the three overlays on a thread with a host-sized stack: made, asked and released there,
// in that thread's own apartment. False when the thread did not finish in time.
bool AskOnHostThread(const OverlayLibrary& library, const wchar_t* rootPath, const wchar_t* filePath,
                     HRESULT answers[3])
{
    return RunOnSmallStack(
        [&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                OverlayRef readWrite = library.CreateOverlay(kReadWriteClass);
                OverlayRef readOnly = library.CreateOverlay(kReadOnlyClass);
                OverlayRef done = library.CreateOverlay(kDoneClass);
                answers[0] = readWrite ? readWrite->IsMemberOf(rootPath, 0) : E_UNEXPECTED;
                answers[1] = readOnly ? readOnly->IsMemberOf(rootPath, 0) : E_UNEXPECTED;
                answers[2] = done ? done->IsMemberOf(filePath, 0) : E_UNEXPECTED;
            }
            CoUninitialize();
        },
        kHostStack, kQuestionTimeLimitMs);
}

void AskHostileQuestions()
{
    OverlayLibrary library(zarn_e2e::DllPath());
    ASSERT_TRUE(library.IsLoaded()) << Narrow(zarn_e2e::DllPath());
    TempDir dir;

    int index = 0;
    for (const FolderCase& folderCase : FolderCases()) {
        const std::wstring root = dir / (L"case" + std::to_wstring(index++));
        folderCase.build(root);
        const std::wstring file = root + L"\\f.txt";
        WriteFileBytes(file, "content");
        HRESULT answers[3] = {E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED};
        if (!AskOnHostThread(library, root.c_str(), file.c_str(), answers)) {
            ADD_FAILURE() << folderCase.name << ": no answer within " << kQuestionTimeLimitMs << " ms";
            std::fflush(nullptr);
            ExitProcess(2);  // the thread still runs: leave before it touches freed state
        }
        EXPECT_EQ(answers[0], folderCase.readWrite) << folderCase.name << ": read-write overlay";
        EXPECT_EQ(answers[1], folderCase.readOnly) << folderCase.name << ": read-only overlay";
        EXPECT_EQ(answers[2], folderCase.done) << folderCase.name << ": done overlay";
    }

    const std::wstring good = dir / L"good";
    MakeSharedFolder(good, ValidHead() + "e");
    WriteFileBytes(good + L"\\f.txt", "content");
    HRESULT control[3] = {};
    ASSERT_TRUE(AskOnHostThread(library, good.c_str(), (good + L"\\f.txt").c_str(), control));
    ASSERT_EQ(control[0], S_OK) << "the valid root is no read-write root: the cases below prove nothing";
    ASSERT_EQ(control[2], S_OK);

    std::vector<PathCase> paths = PathCases(good);
    paths.push_back({"an empty path", L""});
    for (const PathCase& pathCase : paths) {
        HRESULT answers[3] = {E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED};
        if (!AskOnHostThread(library, pathCase.path.c_str(), pathCase.path.c_str(), answers)) {
            ADD_FAILURE() << pathCase.name << ": no answer within " << kQuestionTimeLimitMs << " ms";
            std::fflush(nullptr);
            ExitProcess(2);
        }
        for (HRESULT answer : answers) {
            EXPECT_EQ(answer, S_FALSE) << pathCase.name;
        }
    }

    HRESULT nullAnswers[3] = {E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED};
    ASSERT_TRUE(AskOnHostThread(library, nullptr, nullptr, nullAnswers));
    for (HRESULT answer : nullAnswers) {
        EXPECT_EQ(answer, S_FALSE) << "a null path";
    }
}

}  // namespace

TEST(HostileInput, EveryQuestionAnswersByTheRulesInBoundedTimeOnASmallStack)
{
    if (IsChildCase("hostile")) {
        AskHostileQuestions();
        return;
    }
    LoggingScene logging;
    SetOverlaySwitch(1);
    ChildResult child = RunChildCase("hostile", 600000);
    EXPECT_TRUE(ChildPassed(child)) << child.output;
}
