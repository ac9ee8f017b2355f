// Load cost: what a host pays for the library before it has asked a single question. Explorer and
// every program with a file dialog load it, make its first class factory and overlay object, and
// may free it again; the library must cost no more there than the rules force on any handler.
//
//   load_bench [--rounds N] [--batch N]
//
// One cycle: LoadLibraryW of the DLL, GetProcAddress of DllGetClassObject, the class factory of
// the done overlay's class, CreateInstance of an IShellIconOverlayIdentifier, Release of the
// object, Release of the factory, FreeLibrary. The real library (build/<preset>/) is timed against
// MinimalOverlay.dll beside this program: built in the tree with the same compiler, options and
// static runtime, it reads the log switch where the rules make every handler read it and does
// nothing else. Both run in one process, taking turns in rounds with the order turned every
// round; the report gives medians over the rounds, the median of the per-round ratios, and the
// sizes of the two shipped (stripped) files. The log switch is off while measuring and the
// user's switches are restored at the end.

#include "core/StdAfx.h"
#include "core/UniqueResource.h"
#include "support/BenchTiming.h"
#include "support/OverlayLibrary.h"
#include "support/RegistrySnapshot.h"
#include "support/TestSupport.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zarn_test;

namespace {

constexpr double kLoadGoal = 1.05;
constexpr double kSizeGoalKiB = sizeof(void*) == 8 ? 400 : 480;
constexpr wchar_t kProductKey[] = L"Software\\Quenlo\\Zarn";
constexpr const wchar_t* kHeldLibraries[] = {L"shell32.dll", L"shlwapi.dll", L"ws2_32.dll", L"ole32.dll"};

// The folder of this program, build/<preset>/bench.
std::wstring ProgramFolder()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    const size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

uint64_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// One load-and-first-activation cycle; false when a step fails. The holders release in reverse
// order of declaration: the object, the factory, then the library.
bool LoadAndActivate(const std::wstring& path, const GUID& classId)
{
    UniqueHModule module(LoadLibraryW(path.c_str()));
    if (!module) {
        return false;
    }
    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
    if (getClassObject == nullptr) {
        return false;
    }
    ComRef<IClassFactory> factory;
    if (FAILED(getClassObject(classId, IID_IClassFactory, factory.put()))) {
        return false;
    }
    ComRef<IShellIconOverlayIdentifier> overlay;
    return SUCCEEDED(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, overlay.put()));
}

struct Library {
    const char* name;
    std::wstring path;
    std::vector<double> perCycle;  // microseconds, one value per round

    bool RunBatch(const GUID& classId, int cycles)
    {
        const double start = Seconds();
        for (int i = 0; i < cycles; ++i) {
            if (!LoadAndActivate(path, classId)) {
                return false;
            }
        }
        perCycle.push_back((Seconds() - start) * 1e6 / cycles);
        return true;
    }
};

const char* Verdict(double value, double goal)
{
    return value <= goal ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 31;
    int batch = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(3, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--batch") == 0) {
            batch = std::max(1, std::atoi(argv[i + 1]));
        }
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    RegistryKeySnapshot productKey{HKEY_CURRENT_USER, kProductKey, KEY_WOW64_64KEY};
    WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"ShellExtLog", 0, KEY_WOW64_64KEY);

    // The system libraries the library imports beyond this program's own stay loaded all along.
    // A host loads them once with the library and keeps them while it keeps the library; freed
    // with it in every cycle, their own loading under Wine would swamp what is measured here.
    std::vector<UniqueHModule> heldLibraries;
    for (const wchar_t* name : kHeldLibraries) {
        heldLibraries.emplace_back(LoadLibraryW(name));
    }

    const std::wstring folder = ProgramFolder();
    const std::wstring parent = folder.substr(0, folder.rfind(L'\\'));
    Library libraries[] = {
        {"ZarnShellIconOverlay.dll", parent + L"\\ZarnShellIconOverlay.dll", {}},
        {"MinimalOverlay.dll", folder + L"\\MinimalOverlay.dll", {}},
    };
    const GUID classId = OverlayClassId(kDoneClass);

    // One untimed batch each first: the files come into the cache, the loader's paths settle.
    for (Library& library : libraries) {
        if (!library.RunBatch(classId, batch)) {
            std::fprintf(stderr, "load_bench: %s: a cycle failed (error %lu)\n", Narrow(library.path).c_str(),
                         GetLastError());
            return 1;
        }
        library.perCycle.clear();
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < std::size(libraries); ++k) {
            Library& library = libraries[(k + static_cast<size_t>(round)) % std::size(libraries)];
            if (!library.RunBatch(classId, batch)) {
                std::fprintf(stderr, "load_bench: %s: a cycle failed in round %d\n", library.name, round);
                return 1;
            }
        }
    }

    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        ratios.push_back(libraries[0].perCycle[round] / libraries[1].perCycle[round]);
    }
    const double ratio = Median(ratios);

    std::printf("load_bench: release %d.%d.%d, %s, %d rounds of %d cycles per library, log switch off\n", kVersionMajor,
                kVersionMinor, kVersionPatch, sizeof(void*) == 8 ? "x86-64" : "x86", rounds, batch);
    std::printf(
        "one cycle: LoadLibraryW, DllGetClassObject (IClassFactory of the done class), CreateInstance,\n"
        "           Release of the object and the factory, FreeLibrary\n");
    std::printf("held loaded throughout:");
    for (const wchar_t* name : kHeldLibraries) {
        std::printf(" %s", Narrow(name).c_str());
    }
    std::printf("\n\n");
    for (const Library& library : libraries) {
        std::printf("    %-26s median %9.1f us per cycle\n", library.name, Median(library.perCycle));
    }
    std::printf("    ratio (median of the per-round ratios) %.3f   goal <= %.2f %s\n\n", ratio, kLoadGoal,
                Verdict(ratio, kLoadGoal));

    std::printf("shipped files (stripped)\n");
    const double sizeKiB = static_cast<double>(FileSize(libraries[0].path)) / 1024;
    for (const Library& library : libraries) {
        const uint64_t bytes = FileSize(library.path);
        std::printf("    %-26s %8llu bytes %8.1f KiB\n", library.name, static_cast<unsigned long long>(bytes),
                    static_cast<double>(bytes) / 1024);
    }
    std::printf("    goal for %s <= %.0f KiB %s\n", libraries[0].name, kSizeGoalKiB, Verdict(sizeKiB, kSizeGoalKiB));
    std::printf("\nsummary: load ratio %.3f size %.1f KiB\n", ratio, sizeKiB);
    CoUninitialize();
    return 0;
}
