// Membership cost through the real library and its COM objects, against the bare Windows calls
// that each question needs anyway (its floor). Explorer asks every overlay identifier about every
// item it shows and nothing may be cached, so the library must add little to those calls.
//
//   membership_bench [path of ZarnShellIconOverlay.dll] [--rounds N] [--batch-ms M]
//
// Without a path the library is taken from the folder above the program (build/<preset>/).
// All measurements run in one process, interleaved in rounds (every variant once per round, in
// turn), so that drift of the machine hits them alike; the report gives medians over the rounds
// and the median of the per-round ratios.
//
// (1) folder test on a path that is no shared folder, against three failed opens of the
//     description sources and the attribute query of .zarn\ID;
// (2) done test on a file eight folders below a root, against its attribute queries, one query
//     per path prefix while looking for the root, the description read and parse, the user name
//     and the registry read;
// (3) logging on: the cost of one logged line (the done test on a missing path with logging on,
//     less the same with logging off) against WriteFile + FlushFileBuffers of the same bytes; the
//     same while a live process holds the log's gate and never lets go; and with the log's folder
//     on a RAM disk (the roaming folder moved to /dev/shm, drive Z: under Wine), against the calls
//     a line must make there: the write at the file's end (through a handle that may only
//     append), the flush and one size query;
// (4) growth: the done test at depths 2, 8, 32 and 128 below a root, and below no root at all
//     (where the walk queries every prefix);
// (5) hostile descriptions: the folder test on a root whose FolderType was built to be costly
//     (16 MiB of nested lists, of nested dictionaries, a flat list of integers; 64 KiB of the
//     nested forms, cut off and closed; a valid 64 KiB description with thousands of keys the
//     library ignores, and one with a single long string), each against the same test on a root
//     with an ordinary description of a few keys.
//
// Switches and the log file are restored at the end.

#include "core/StdAfx.h"
#include "core/UniqueResource.h"
#include "shellext/FolderInfo.h"
#include "shellext/LogAppendGate.h"
#include "support/BenchTiming.h"
#include "support/CmdProcess.h"
#include "support/LogFiles.h"
#include "support/OverlayLibrary.h"
#include "support/RegistrySnapshot.h"
#include "support/RoamingFolderInMemory.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"
#include "util/bencode/BencParser.h"
#include "util/bencode/BencValue.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zarn_test;

namespace {

constexpr double kFolderGoal = 1.10;
constexpr double kDoneGoal = 1.10;
constexpr double kLogGoal = 1.6;
constexpr double kHostileGoal = 50;
constexpr double kCostliestParseGoal = 20;   // the costliest 64 KiB document that parses
constexpr double kValidDescriptionGoal = 5;  // a valid 64 KiB description
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One measured variant: a call, the number of calls per batch, the microseconds per call of
// every round.
struct Variant {
    const char* name;
    std::function<void()> call;
    int batch = 1;
    std::vector<double> perCall;

    Variant(const char* variantName, std::function<void()> variantCall)
        : name(variantName), call(std::move(variantCall))
    {
    }

    void Calibrate(double batchSeconds)
    {
        call();  // warm caches of the file system and the registry
        int calls = 0;
        double start = Seconds();
        double elapsed = 0;
        while (elapsed < batchSeconds / 2) {
            call();
            ++calls;
            elapsed = Seconds() - start;
        }
        batch = std::max(1, static_cast<int>(calls * batchSeconds / elapsed));
    }

    void RunBatch()
    {
        double start = Seconds();
        for (int i = 0; i < batch; ++i) {
            call();
        }
        perCall.push_back((Seconds() - start) * 1e6 / batch);
    }

    double MedianMicros() const { return Median(perCall); }
};

double MedianRatio(const Variant& measured, const Variant& floor)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.perCall.size() && i < floor.perCall.size(); ++i) {
        ratios.push_back(measured.perCall[i] / floor.perCall[i]);
    }
    return Median(ratios);
}

// The Windows calls of the folder test for a path without metadata, each failing as it would:
// the three description sources do not open, .zarn\ID is no file.
struct FolderFloor {
    std::wstring folderType;
    std::wstring markerStream;
    std::wstring typeStream;
    std::wstring marker;

    explicit FolderFloor(const std::wstring& path)
        : folderType(path + L"\\.zarn\\FolderType"),
          markerStream(path + L"\\.zarn\\ID:" + kMarkerStreamName),
          typeStream(path + L"\\.zarn\\ID:_TYPE"),
          marker(path + L"\\.zarn\\ID")
    {
    }

    bool operator()() const
    {
        for (const std::wstring* source : {&folderType, &markerStream, &typeStream}) {
            UniqueFileHandle file(CreateFileW(source->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file) {
                return false;
            }
        }
        DWORD attributes = GetFileAttributesW(marker.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
};

bool IsFile(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The Windows calls of the done test for a file below a root (or below none), in the test's
// order: attributes, the switch, attributes again, one marker query per prefix until the root,
// the description read and parse, the user name, attributes a third time. The strings are built
// beforehand: the floor is the system's work, not ours.
struct DoneFloor {
    std::wstring path;
    std::vector<std::wstring> markerProbes;  // prefix + "\.zarn\ID", shortest first
    std::wstring description;                // empty below no root

    DoneFloor(std::wstring file, size_t rootTokenCount, bool hasRoot) : path(std::move(file))
    {
        std::wstring prefix;
        size_t tokens = 0;
        for (size_t start = 0; start <= path.size();) {
            size_t cut = path.find(L'\\', start);
            if (cut == std::wstring::npos) {
                cut = path.size();
            }
            prefix = path.substr(0, cut);
            markerProbes.push_back(prefix + L"\\.zarn\\ID");
            ++tokens;
            if (hasRoot && tokens == rootTokenCount) {
                description = prefix + L"\\.zarn\\FolderType";
                break;
            }
            start = cut + 1;
        }
    }

    bool operator()() const
    {
        if (!IsFile(path)) {
            return false;
        }
        {
            UniqueHKey key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
                return false;
            }
            DWORD value = 0;
            DWORD size = sizeof value;
            RegQueryValueExW(key.get(), L"EnableOverlay", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            if (value == 0) {
                return false;
            }
        }
        if (!IsFile(path)) {
            return false;
        }
        bool found = false;
        for (const std::wstring& probe : markerProbes) {
            if (IsFile(probe)) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
        UniqueFileHandle file(CreateFileW(description.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size = {};
        if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) {
            return false;
        }
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size.QuadPart)]);
        DWORD got = 0;
        ReadFile(file.get(), bytes.get(), static_cast<DWORD>(size.QuadPart), &got, nullptr);
        file.reset();
        BencParser parser(bytes.get(), bytes.get() + got);
        BencValue tree;
        if (!ParseBencode(tree, parser)) {
            return false;
        }
        const BencValue* mode = tree.Find("mode");
        std::wstring owner = tree.GetOwner();
        wchar_t user[257];
        DWORD userSize = 257;
        if (!GetUserNameW(user, &userSize) || owner != user || mode == nullptr) {
            return false;
        }
        return IsFile(path);
    }
};

// WriteFile + FlushFileBuffers of one line's bytes to a file opened as the log opens its own.
struct LineFloor {
    UniqueFileHandle file;
    std::vector<char> bytes;

    LineFloor(const std::wstring& path, size_t lineBytes)
        : file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr)),
          bytes(lineBytes, 'x')
    {
        SetFilePointer(file.get(), 0, nullptr, FILE_END);
    }

    void operator()() const
    {
        DWORD written = 0;
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        FlushFileBuffers(file.get());
    }
};

// The calls a logged line must make, on a file opened as the log opens its own: one write through
// a second handle on it that may only append, the flush, and one query of the size (with the
// pending deletion).
struct LogLineCalls {
    UniqueFileHandle file;
    UniqueFileHandle appending;
    std::vector<char> bytes;

    LogLineCalls(const std::wstring& path, size_t lineBytes)
        : file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr)),
          appending(ReOpenFile(file.get(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, 0)),
          bytes(lineBytes, 'x')
    {
    }

    void operator()() const
    {
        DWORD written = 0;
        WriteFile(appending.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        FlushFileBuffers(file.get());
        FILE_STANDARD_INFO info = {};
        GetFileInformationByHandleEx(file.get(), FileStandardInfo, &info, sizeof info);
    }
};

// A live process that holds the gate of a log file and never lets go while Hold lasts: a process
// started suspended, its id put in the gate's word.
class StuckGateHolder {
public:
    explicit StuckGateHolder(const std::wstring& logFile)
        : holder(CREATE_SUSPENDED),
          section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LogAppendGate::Shared),
                                     LogAppendGateName(logFile).c_str()))
    {
        if (section) {
            view = MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LogAppendGate::Shared));
        }
    }
    ~StuckGateHolder()
    {
        Release();
        if (view != nullptr) {
            UnmapViewOfFile(view);
        }
        if (holder.process) {
            TerminateProcess(holder.process.get(), 0);
        }
    }
    StuckGateHolder(const StuckGateHolder&) = delete;
    StuckGateHolder& operator=(const StuckGateHolder&) = delete;

    bool Ready() const { return view != nullptr && holder.id != 0; }
    // Takes the gate as soon as it is free.
    void Hold()
    {
        while (InterlockedCompareExchange(&Words()->holder, processId, 0) != 0) {
            Sleep(1);
        }
    }
    void Release()
    {
        if (view != nullptr) {
            InterlockedCompareExchange(&Words()->holder, 0, processId);
        }
    }

private:
    LogAppendGate::Shared* Words() const { return static_cast<LogAppendGate::Shared*>(view); }

    CmdProcess holder;
    LONG processId = static_cast<LONG>(holder.id);
    UniqueHandle section;
    void* view = nullptr;
};

void SetSwitch(const wchar_t* name, DWORD value)
{
    // ShellExtLog is read in the 64-bit view; below HKEY_CURRENT_USER\Software both views agree.
    WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, name, value, KEY_WOW64_64KEY);
}

void MakeFolders(const std::wstring& path)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path), ignored);
}

std::wstring DefaultDllPath()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    // build/<preset>/bench/membership_bench.exe -> build/<preset>/ZarnShellIconOverlay.dll
    for (int level = 0; level < 2; ++level) {
        size_t cut = path.rfind(L'\\');
        path = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
    }
    return path + L"\\ZarnShellIconOverlay.dll";
}

// root + depth folders "d" + the file "f.txt", created on disk.
std::wstring MakeChain(const std::wstring& root, int depth)
{
    std::wstring folder = root;
    for (int i = 0; i < depth; ++i) {
        folder += L"\\d";
    }
    MakeFolders(folder);
    std::wstring file = folder + L"\\f.txt";
    WriteFileBytes(file, "x");
    return file;
}

size_t TokenCount(const std::wstring& path)
{
    return static_cast<size_t>(std::count(path.begin(), path.end(), L'\\')) + 1;
}

std::string Repeat(const std::string& piece, size_t bytes)
{
    std::string out;
    out.reserve(bytes);
    while (out.size() + piece.size() <= bytes) {
        out += piece;
    }
    return out;
}

const char* Verdict(double ratio, double goal)
{
    return ratio <= goal ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv)
{
    std::wstring dllPath = DefaultDllPath();
    int rounds = 31;
    double batchSeconds = 0.01;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(3, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--batch-ms") == 0 && i + 1 < argc) {
            batchSeconds = std::max(1, std::atoi(argv[++i])) / 1000.0;
        } else {
            dllPath = WindowsPathOfBuildPath(argv[i]);
        }
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegistryKeySnapshot productKey{HKEY_CURRENT_USER, kProductKey};
    LogFilesBackup logFiles;
    SetSwitch(L"EnableOverlay", 1);
    SetSwitch(L"ShellExtLog", 0);

    std::optional<OverlayLibrary> loaded(std::in_place, dllPath);
    OverlayLibrary& library = *loaded;
    if (!library.IsLoaded()) {
        std::fprintf(stderr, "membership_bench: cannot load %s (error %lu)\n", Narrow(dllPath).c_str(), GetLastError());
        return 1;
    }
    OverlayRef readWrite = library.CreateOverlay(kReadWriteClass);
    OverlayRef done = library.CreateOverlay(kDoneClass);
    if (!readWrite || !done) {
        std::fprintf(stderr, "membership_bench: the library made no overlay objects\n");
        return 1;
    }

    TempDir dir;
    const std::string user = CurrentUserUtf8();
    const std::wstring plain = dir / L"plain";
    MakeFolders(plain);
    const std::wstring root = dir / L"root";
    MakeSharedFolder(root, FolderDescription(2, 1, user));
    const size_t rootTokens = TokenCount(root);
    const std::wstring file8 = MakeChain(root, 8);
    const std::wstring missing = dir / L"missing.txt";

    // Every measured call must take the road its floor stands for.
    const FolderFloor folderFloor(plain);
    const DoneFloor doneFloor(file8, rootTokens, true);
    if (readWrite->IsMemberOf(plain.c_str(), 0) != S_FALSE || folderFloor() ||
        done->IsMemberOf(file8.c_str(), 0) != S_OK || !doneFloor()) {
        std::fprintf(stderr, "membership_bench: the fixture does not answer as expected\n");
        return 1;
    }

    std::vector<Variant> variants;
    variants.emplace_back("folder test, no shared folder", [&] { readWrite->IsMemberOf(plain.c_str(), 0); });
    variants.emplace_back("  its floor", [&] { folderFloor(); });
    variants.emplace_back("done test, 8 below a root", [&] { done->IsMemberOf(file8.c_str(), 0); });
    variants.emplace_back("  its floor", [&] { doneFloor(); });

    // (4) growth: depth below a root, and the same depth below no root.
    const int depths[] = {2, 8, 32, 128};
    std::vector<DoneFloor> growthFloors;
    std::vector<std::wstring> growthFiles;
    const std::wstring bare = dir / L"bare";
    for (int depth : depths) {
        growthFiles.push_back(MakeChain(root, depth));
        growthFloors.emplace_back(growthFiles.back(), rootTokens, true);
        growthFiles.push_back(MakeChain(bare, depth));
        growthFloors.emplace_back(growthFiles.back(), 0, false);
    }
    for (size_t i = 0; i < growthFiles.size(); ++i) {
        const std::wstring& file = growthFiles[i];
        const DoneFloor& floor = growthFloors[i];
        HRESULT expected = i % 2 == 0 ? S_OK : S_FALSE;
        if (done->IsMemberOf(file.c_str(), 0) != expected || floor() != (expected == S_OK)) {
            std::fprintf(stderr, "membership_bench: growth fixture %zu does not answer as expected\n", i);
            return 1;
        }
        variants.emplace_back("growth", [&done, &file] { done->IsMemberOf(file.c_str(), 0); });
        variants.emplace_back("growth floor", [&floor] { floor(); });
    }

    // (5) hostile descriptions against the ordinary one of `root`.
    struct HostileCase {
        const char* name;
        std::string bytes;
        HRESULT expected;
        double goal;
    };
    const std::string countingKeys = "4:modei1e5:owner" + std::to_string(user.size()) + ":" + user + "4:typei2e";
    // The keys that count and one key "1:~" whose string fills the description to 64 KiB.
    const size_t longStringBytes = (64u << 10) - 2 - countingKeys.size() - 3 - 6;
    const std::string longStringDescription = "d" + countingKeys + "1:~" + std::to_string(longStringBytes) + ":" +
                                              std::string(longStringBytes, '.') + "e";
    const std::vector<HostileCase> hostileCases = {
        {"16 MiB of 'l'", std::string(16u << 20, 'l'), S_FALSE, kHostileGoal},
        {"16 MiB of 'd1:a'", Repeat("d1:a", 16u << 20), S_FALSE, kHostileGoal},
        {"a flat list of 'i0e' to 16 MiB", "l" + Repeat("i0e", (16u << 20) - 2) + "e", S_FALSE, kHostileGoal},
        {"64 KiB of 'l'", std::string(64u << 10, 'l'), S_FALSE, kHostileGoal},
        {"64 KiB of 'd1:a'", Repeat("d1:a", 64u << 10), S_FALSE, kHostileGoal},
        // The costliest document that parses: a container for every two bytes.
        {"64 KiB of 'l', then as many 'e'", std::string(32u << 10, 'l') + std::string(32u << 10, 'e'), S_FALSE,
         kCostliestParseGoal},
        {"valid 64 KiB, thousands of keys", DescriptionOfSize(countingKeys, 64u << 10), S_OK, kValidDescriptionGoal},
        {"valid 64 KiB, one long string", longStringDescription, S_OK, kValidDescriptionGoal},
    };
    std::vector<std::wstring> hostileRoots;
    for (const HostileCase& hostile : hostileCases) {
        hostileRoots.push_back(dir / (L"hostile" + std::to_wstring(hostileRoots.size())));
        MakeSharedFolder(hostileRoots.back(), hostile.bytes);
        if (readWrite->IsMemberOf(hostileRoots.back().c_str(), 0) != hostile.expected) {
            std::fprintf(stderr, "membership_bench: the root with %s does not answer as expected\n", hostile.name);
            return 1;
        }
    }
    if (readWrite->IsMemberOf(root.c_str(), 0) != S_OK) {
        std::fprintf(stderr, "membership_bench: the ordinary root is no read-write root\n");
        return 1;
    }
    const size_t firstHostile = variants.size();
    variants.emplace_back("folder test, ordinary description", [&] { readWrite->IsMemberOf(root.c_str(), 0); });
    for (const std::wstring& hostileRoot : hostileRoots) {
        variants.emplace_back("folder test, hostile description",
                              [&readWrite, &hostileRoot] { readWrite->IsMemberOf(hostileRoot.c_str(), 0); });
    }

    // (3) logging: the same done test on a missing path with logging off and on; the switch is
    // read when an object is made or destroyed, so each phase makes and drops one.
    const std::wstring logFolder = DiagnosticLogFolder();
    CreateDirectoryW(logFolder.c_str(), nullptr);
    // A switch turns the log file's opening or closing; a few untimed questions let the file
    // settle before the next batch.
    auto setLogging = [&](DWORD on) {
        SetSwitch(L"ShellExtLog", on);
        library.CreateOverlay(kDoneClass);  // made and released at once: the switch is read twice
        for (int i = 0; i < 3; ++i) {
            done->IsMemberOf(missing.c_str(), 0);
        }
    };
    // The logged line: "<23-character time> (<program>:<pid>) ShellDoneOverlayIcon <path>" CR LF.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    program = program.substr(program.rfind(L'\\') + 1);
    const size_t lineChars = 23 + 2 + program.size() + 1 + std::to_wstring(GetCurrentProcessId()).size() + 2 +
                             std::wstring(L"ShellDoneOverlayIcon ").size() + missing.size() + 2;
    const std::wstring floorFile = logFolder + L"\\bench-floor.log";
    LineFloor lineFloor(floorFile, lineChars * sizeof(wchar_t));
    Variant loggedOff{"done test on a missing path, log off", [&] { done->IsMemberOf(missing.c_str(), 0); }};
    Variant loggedOn{"done test on a missing path, log on", [&] { done->IsMemberOf(missing.c_str(), 0); }};
    Variant lineWrite{"WriteFile + FlushFileBuffers of a line", [&] { lineFloor(); }};

    for (Variant& v : variants) {
        v.Calibrate(batchSeconds);
    }
    loggedOff.Calibrate(batchSeconds);
    lineWrite.Calibrate(batchSeconds);
    setLogging(1);
    loggedOn.Calibrate(batchSeconds);
    setLogging(0);

    // Every other round runs the variants in reverse, so that a drift within a round favours
    // neither side of a pair. The logged questions and their floor take turns in rounds of their
    // own, with the log on throughout: switching it opens and closes the file, whose first
    // flushes cost more than the steady ones.
    for (int round = 0; round < rounds; ++round) {
        const bool reverse = round % 2 == 1;
        for (size_t i = 0; i < variants.size(); ++i) {
            variants[reverse ? variants.size() - 1 - i : i].RunBatch();
        }
        loggedOff.RunBatch();
    }
    setLogging(1);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 1) {
            lineWrite.RunBatch();
            loggedOn.RunBatch();
        } else {
            loggedOn.RunBatch();
            lineWrite.RunBatch();
        }
    }
    // The gate held on and on by a live process: the first line waits out the gate's bound
    // (untimed, in the calibration), every later one passes it without waiting.
    StuckGateHolder stuck(DiagnosticLogPath());
    Variant loggedStuck{"done test on a missing path, log on, gate stuck",
                        [&] { done->IsMemberOf(missing.c_str(), 0); }};
    Variant lineWriteStuck{"WriteFile + FlushFileBuffers of a line", [&] { lineFloor(); }};
    if (stuck.Ready()) {
        stuck.Hold();
        loggedStuck.Calibrate(batchSeconds);
        lineWriteStuck.Calibrate(batchSeconds);
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 1) {
                lineWriteStuck.RunBatch();
                loggedStuck.RunBatch();
            } else {
                loggedStuck.RunBatch();
                lineWriteStuck.RunBatch();
            }
        }
        stuck.Release();
    }
    setLogging(0);

    readWrite.reset();
    done.reset();
    DeleteFileW(floorFile.c_str());

    // The log's folder on a RAM disk: the library is loaded again with the roaming folder moved
    // there, so that its new logger looks the log's place up afresh.
    const std::wstring loadedPath = library.LoadedPath();
    loaded.reset();
    std::wstring ramFolder;
    Variant ramOff{"done test on a missing path, log off (RAM disk)", {}};
    Variant ramOn{"done test on a missing path, log on (RAM disk)", {}};
    // The floor is taken where the line is: after the question's own Windows call (the attribute
    // query of the missing path), less that call alone. A flush and a write at the end of the file
    // slow the next file-system call a little; measured alone, the floor would leave that to the
    // line.
    Variant ramQuestionFloor{"attributes of the missing path", {}};
    Variant ramFloor{"attributes of the missing path + append + flush + size query", {}};
    {
        RoamingFolderInMemory memoryFolder;
        if (memoryFolder.Active()) {
            OverlayLibrary ramLibrary(dllPath);
            OverlayRef ramDone = ramLibrary.CreateOverlay(kDoneClass);
            const std::wstring ramLogFolder = DiagnosticLogFolder();
            CreateDirectoryW(ramLogFolder.c_str(), nullptr);
            const LogLineCalls ramLine(ramLogFolder + L"\\bench-floor.log", lineChars * sizeof(wchar_t));
            auto setRamLogging = [&](DWORD on) {
                SetSwitch(L"ShellExtLog", on);
                ramLibrary.CreateOverlay(kDoneClass);
                for (int i = 0; i < 3; ++i) {
                    ramDone->IsMemberOf(missing.c_str(), 0);
                }
            };
            ramOff.call = [&] { ramDone->IsMemberOf(missing.c_str(), 0); };
            ramOn.call = ramOff.call;
            ramQuestionFloor.call = [&] { IsFile(missing); };
            ramFloor.call = [&] {
                IsFile(missing);
                ramLine();
            };
            if (ramDone) {
                ramOff.Calibrate(batchSeconds);
                for (int round = 0; round < rounds; ++round) {
                    ramOff.RunBatch();
                }
                setRamLogging(1);
                if (zarn_test::FileExists(DiagnosticLogPath())) {
                    ramFolder = memoryFolder.Folder();
                    ramOn.Calibrate(batchSeconds);
                    ramQuestionFloor.Calibrate(batchSeconds);
                    ramFloor.Calibrate(batchSeconds);
                    for (int round = 0; round < rounds; ++round) {
                        if (round % 2 == 1) {
                            ramFloor.RunBatch();
                            ramQuestionFloor.RunBatch();
                            ramOn.RunBatch();
                        } else {
                            ramOn.RunBatch();
                            ramQuestionFloor.RunBatch();
                            ramFloor.RunBatch();
                        }
                    }
                }
                setRamLogging(0);
            }
        }
    }

    std::printf("membership_bench: %s, release %d.%d.%d, %s, %d rounds\n", Narrow(loadedPath).c_str(), kVersionMajor,
                kVersionMinor, kVersionPatch, sizeof(void*) == 8 ? "x86-64" : "x86", rounds);
    std::printf("all times are medians in microseconds per question\n\n");

    const double folderRatio = MedianRatio(variants[0], variants[1]);
    std::printf("(1) folder test on a path that is no shared folder\n");
    std::printf("    IsMemberOf %9.2f   floor %9.2f   ratio %.3f   goal <= %.2f %s\n", variants[0].MedianMicros(),
                variants[1].MedianMicros(), folderRatio, kFolderGoal, Verdict(folderRatio, kFolderGoal));

    const double doneRatio = MedianRatio(variants[2], variants[3]);
    std::printf("(2) done test on a file eight folders below a root\n");
    std::printf("    IsMemberOf %9.2f   floor %9.2f   ratio %.3f   goal <= %.2f %s\n", variants[2].MedianMicros(),
                variants[3].MedianMicros(), doneRatio, kDoneGoal, Verdict(doneRatio, kDoneGoal));

    // The line's cost: the logged question less the same question unlogged.
    const double questionOff = loggedOff.MedianMicros();
    std::vector<double> lineCost;
    std::vector<double> lineRatios;
    for (size_t i = 0; i < loggedOn.perCall.size() && i < lineWrite.perCall.size(); ++i) {
        lineCost.push_back(loggedOn.perCall[i] - questionOff);
        lineRatios.push_back(lineCost.back() / lineWrite.perCall[i]);
    }
    const double lineRatio = Median(lineRatios);
    std::printf("(3) logging on: one line of %zu bytes\n", lineChars * sizeof(wchar_t));
    std::printf(
        "    logged line %9.2f (question with log on %.2f, off %.2f)   WriteFile+FlushFileBuffers %9.2f   "
        "ratio %.3f   goal <= %.2f %s\n",
        Median(lineCost), loggedOn.MedianMicros(), questionOff, lineWrite.MedianMicros(), lineRatio, kLogGoal,
        Verdict(lineRatio, kLogGoal));

    // The same measure for the other two rows: a logged question less an unlogged one, per round
    // against the floor of the same round.
    auto lineRatioOf = [](const Variant& on, double off, const Variant& floor, double* cost) {
        std::vector<double> costs;
        std::vector<double> ratios;
        for (size_t i = 0; i < on.perCall.size() && i < floor.perCall.size(); ++i) {
            costs.push_back(on.perCall[i] - off);
            ratios.push_back(costs.back() / floor.perCall[i]);
        }
        *cost = Median(costs);
        return Median(ratios);
    };
    double stuckCost = 0;
    double stuckRatio = 0;
    if (!loggedStuck.perCall.empty()) {
        stuckRatio = lineRatioOf(loggedStuck, questionOff, lineWriteStuck, &stuckCost);
        std::printf(
            "    gate held by a live process that never lets go: logged line %9.2f (question %.2f)   "
            "WriteFile+FlushFileBuffers %9.2f   ratio %.3f   goal <= %.2f %s\n",
            stuckCost, loggedStuck.MedianMicros(), lineWriteStuck.MedianMicros(), stuckRatio, kLogGoal,
            Verdict(stuckRatio, kLogGoal));
    } else {
        std::printf("    gate held by a live process: not measured (no process to hold it)\n");
    }
    double ramCost = 0;
    double ramRatio = 0;
    if (!ramOn.perCall.empty()) {
        const double off = ramOff.MedianMicros();
        std::vector<double> costs;
        std::vector<double> floors;
        std::vector<double> ratios;
        for (size_t i = 0; i < ramOn.perCall.size() && i < ramFloor.perCall.size(); ++i) {
            costs.push_back(ramOn.perCall[i] - off);
            floors.push_back(ramFloor.perCall[i] - ramQuestionFloor.perCall[i]);
            ratios.push_back(costs.back() / floors.back());
        }
        ramCost = Median(costs);
        ramRatio = Median(ratios);
        std::printf(
            "    log folder on a RAM disk (%s): logged line %9.2f (question with log on %.2f, off %.2f)   "
            "append+flush+size query %9.2f (after the attribute query %.2f, less it %.2f)   ratio %.3f   "
            "goal <= %.2f %s\n",
            Narrow(ramFolder).c_str(), ramCost, ramOn.MedianMicros(), off, Median(floors), ramFloor.MedianMicros(),
            ramQuestionFloor.MedianMicros(), ramRatio, kLogGoal, Verdict(ramRatio, kLogGoal));
    } else {
        std::printf("    log folder on a RAM disk: not measured (no RAM disk at Z:\\dev\\shm)\n");
    }

    std::printf("(4) growth of the done test with the depth of the file\n");
    std::printf(
        "    depth | below a root: IsMemberOf     floor  ratio | below no root: prefixes IsMemberOf     floor  "
        "ratio  per prefix\n");
    for (size_t d = 0; d < std::size(depths); ++d) {
        const Variant& inRoot = variants[4 + 4 * d];
        const Variant& inRootFloor = variants[5 + 4 * d];
        const Variant& noRoot = variants[6 + 4 * d];
        const Variant& noRootFloor = variants[7 + 4 * d];
        const size_t prefixes = growthFloors[2 * d + 1].markerProbes.size();
        std::printf("    %5d |            %10.2f %9.2f  %.3f |                %5zu %10.2f %9.2f  %.3f  %9.3f\n",
                    depths[d], inRoot.MedianMicros(), inRootFloor.MedianMicros(), MedianRatio(inRoot, inRootFloor),
                    prefixes, noRoot.MedianMicros(), noRootFloor.MedianMicros(), MedianRatio(noRoot, noRootFloor),
                    noRoot.MedianMicros() / static_cast<double>(prefixes));
    }
    const Variant& ordinary = variants[firstHostile];
    std::printf("(5) folder test on a root with a hostile description, against an ordinary one (%.2f)\n",
                ordinary.MedianMicros());
    double worstHostile = 0;
    for (size_t h = 0; h < hostileCases.size(); ++h) {
        const Variant& hostile = variants[firstHostile + 1 + h];
        const double ratio = MedianRatio(hostile, ordinary);
        worstHostile = std::max(worstHostile, ratio);
        std::printf("    %-32s IsMemberOf %10.2f   ratio %7.2f   goal <= %.0f %s\n", hostileCases[h].name,
                    hostile.MedianMicros(), ratio, hostileCases[h].goal, Verdict(ratio, hostileCases[h].goal));
    }
    std::printf(
        "\nsummary: ratio1 %.3f ratio2 %.3f ratio3 %.3f ratio3-stuck-gate %.3f ratio3-ram-disk %.3f worst5 %.2f\n",
        folderRatio, doneRatio, lineRatio, stuckRatio, ramRatio, worstHostile);
    CoUninitialize();
    return 0;
}
