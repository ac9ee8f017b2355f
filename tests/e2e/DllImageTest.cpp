// The DLL file itself: what it exports, what it imports, which icons it carries, and that it is
// shipped stripped with a link to its debug information.

#include "E2eSupport.h"

#include "core/UniqueResource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zarn_e2e;
using zarn_test::Narrow;
using zarn_test::ReadFileBytes;

namespace {

// Reads the export names and import DLL names from the PE file's bytes, without loading it.
class PeFile {
public:
    explicit PeFile(std::string image) : bytes(std::move(image))
    {
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) {
            return;
        }
        const auto* dos = At<IMAGE_DOS_HEADER>(0);
        if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
            return;
        }
        const size_t nt = static_cast<size_t>(dos->e_lfanew);
        const auto* signature = At<DWORD>(nt);
        const auto* file = At<IMAGE_FILE_HEADER>(nt + 4);
        if (signature == nullptr || *signature != IMAGE_NT_SIGNATURE || file == nullptr) {
            return;
        }
        machine = file->Machine;
        const size_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
        const auto* magic = At<WORD>(optional);
        if (magic == nullptr) {
            return;
        }
        const IMAGE_DATA_DIRECTORY* directories = nullptr;
        if (*magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            const auto* header = At<IMAGE_OPTIONAL_HEADER64>(optional);
            directories = header ? header->DataDirectory : nullptr;
        } else if (*magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            const auto* header = At<IMAGE_OPTIONAL_HEADER32>(optional);
            directories = header ? header->DataDirectory : nullptr;
        }
        if (directories == nullptr) {
            return;
        }
        // Section names longer than eight characters stand as "/<offset>" into the COFF string
        // table, which follows the symbol table.
        stringTable = file->PointerToSymbolTable + size_t{file->NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
        exportDirectory = directories[IMAGE_DIRECTORY_ENTRY_EXPORT];
        importDirectory = directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
        tlsDirectory = directories[IMAGE_DIRECTORY_ENTRY_TLS];
        wide = *magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        imageBase = wide ? At<IMAGE_OPTIONAL_HEADER64>(optional)->ImageBase
                         : At<IMAGE_OPTIONAL_HEADER32>(optional)->ImageBase;
        symbolTable = file->PointerToSymbolTable;
        symbolCount = file->NumberOfSymbols;
        const size_t sectionTable = optional + file->SizeOfOptionalHeader;
        for (WORD i = 0; i < file->NumberOfSections; ++i) {
            const auto* section = At<IMAGE_SECTION_HEADER>(sectionTable + i * sizeof(IMAGE_SECTION_HEADER));
            if (section == nullptr) {
                return;
            }
            sections.push_back(*section);
        }
        valid = true;
    }

    bool Valid() const { return valid; }
    WORD Machine() const { return machine; }

    std::vector<std::string> ExportNames() const
    {
        std::vector<std::string> names;
        const auto* exports = AtRva<IMAGE_EXPORT_DIRECTORY>(exportDirectory.VirtualAddress);
        if (exportDirectory.VirtualAddress == 0 || exports == nullptr) {
            return names;
        }
        // AddressOfNames leads to an array of four-byte RVAs, one per name. A function exported by
        // ordinal alone has no entry here and would not be listed.
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            const auto* nameRva = AtRva<DWORD>(exports->AddressOfNames + i * 4);
            if (nameRva != nullptr) {
                names.push_back(StringAtRva(*nameRva));
            }
        }
        return names;
    }

    std::vector<std::string> ImportedDlls() const
    {
        std::vector<std::string> names;
        if (importDirectory.VirtualAddress == 0) {
            return names;
        }
        // The descriptor array carries no count; an entry with a zero Name ends it. Running out of
        // the mapped sections ends the loop too, as AtRva then returns null.
        for (DWORD offset = 0;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto* import = AtRva<IMAGE_IMPORT_DESCRIPTOR>(importDirectory.VirtualAddress + offset);
            if (import == nullptr || import->Name == 0) {
                break;
            }
            names.push_back(StringAtRva(import->Name));
        }
        return names;
    }

    // The names of the functions imported from every DLL (those imported by ordinal left out).
    std::vector<std::string> ImportedFunctions() const
    {
        std::vector<std::string> names;
        for (DWORD offset = 0; importDirectory.VirtualAddress != 0; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto* import = AtRva<IMAGE_IMPORT_DESCRIPTOR>(importDirectory.VirtualAddress + offset);
            if (import == nullptr || import->Name == 0) {
                break;
            }
            const DWORD thunks = import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk;
            for (DWORD i = 0;; ++i) {
                const uint64_t thunk = ReadPointer(thunks + i * PointerSize());
                const uint64_t byOrdinal = wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
                if (thunk == 0 || thunk == ~uint64_t{0}) {
                    break;
                }
                if ((thunk & byOrdinal) == 0) {
                    names.push_back(StringAtRva(static_cast<DWORD>(thunk) + 2));  // after the hint
                }
            }
        }
        return names;
    }

    // The addresses (relative to the image) of the TLS callbacks the loader runs on every
    // thread start and exit.
    std::vector<DWORD> TlsCallbacks() const
    {
        std::vector<DWORD> callbacks;
        if (tlsDirectory.VirtualAddress == 0) {
            return callbacks;
        }
        const uint64_t array = wide ? AtRva<IMAGE_TLS_DIRECTORY64>(tlsDirectory.VirtualAddress)->AddressOfCallBacks
                                    : AtRva<IMAGE_TLS_DIRECTORY32>(tlsDirectory.VirtualAddress)->AddressOfCallBacks;
        for (DWORD i = 0; array != 0; ++i) {
            const uint64_t callback = ReadPointer(static_cast<DWORD>(array - imageBase) + i * PointerSize());
            if (callback == 0 || callback == ~uint64_t{0}) {
                break;
            }
            callbacks.push_back(static_cast<DWORD>(callback - imageBase));
        }
        return callbacks;
    }

    // The names the symbol table (of a debug file) gives the address, without the x86 decoration
    // (leading underscore, trailing "@<bytes>").
    std::vector<std::string> SymbolsAt(DWORD rva) const
    {
        std::vector<std::string> names;
        const size_t strings = symbolTable + size_t{symbolCount} * IMAGE_SIZEOF_SYMBOL;
        for (DWORD i = 0; symbolTable != 0 && i < symbolCount; ++i) {
            const auto* symbol = At<IMAGE_SYMBOL>(symbolTable + size_t{i} * IMAGE_SIZEOF_SYMBOL);
            if (symbol == nullptr) {
                break;
            }
            const SHORT section = symbol->SectionNumber;
            if (section > 0 && static_cast<size_t>(section) <= sections.size() &&
                sections[section - 1].VirtualAddress + symbol->Value == rva) {
                std::string name = symbol->N.Name.Short != 0
                                       ? std::string(reinterpret_cast<const char*>(symbol->N.ShortName),
                                                     strnlen(reinterpret_cast<const char*>(symbol->N.ShortName), 8))
                                       : std::string(bytes.c_str() +
                                                     std::min<size_t>(strings + symbol->N.Name.Long, bytes.size()));
                if (!wide && !name.empty() && name[0] == '_') {
                    name.erase(0, 1);
                }
                names.push_back(name.substr(0, name.find('@')));
            }
            i += symbol->NumberOfAuxSymbols;
        }
        return names;
    }

    std::vector<std::string> SectionNames() const
    {
        std::vector<std::string> names;
        for (const IMAGE_SECTION_HEADER& section : sections) {
            names.push_back(SectionName(section));
        }
        return names;
    }

    // The raw bytes of the first section of that name; empty when there is none.
    std::string SectionBytes(const std::string& name) const
    {
        for (const IMAGE_SECTION_HEADER& section : sections) {
            // Compares the resolved name, so a long one such as ".gnu_debuglink" is found although
            // its header only holds an offset. substr cuts the length at the end of the file.
            if (SectionName(section) == name && section.PointerToRawData < bytes.size()) {
                return bytes.substr(section.PointerToRawData, section.SizeOfRawData);
            }
        }
        return {};
    }

private:
    std::string SectionName(const IMAGE_SECTION_HEADER& section) const
    {
        const char* raw = reinterpret_cast<const char*>(section.Name);
        // A name of exactly eight characters fills the field without a NUL, hence the bounded
        // length.
        std::string name(raw, strnlen(raw, IMAGE_SIZEOF_SHORT_NAME));
        if (name.size() < 2 || name[0] != '/') {
            return name;
        }
        // "/4" means four bytes into the string table, the first possible string, since the table
        // begins with its own four-byte size. Without a symbol table the raw name is returned.
        const size_t offset = stringTable + std::strtoul(name.c_str() + 1, nullptr, 10);
        if (stringTable == 0 || offset >= bytes.size()) {
            return name;
        }
        return std::string(bytes.c_str() + offset);
    }

    template <typename T>
    const T* At(size_t offset) const
    {
        // Returns a pointer into bytes, or null when the whole T does not fit before the end;
        // callers test for null instead of checking bounds themselves.
        return offset + sizeof(T) <= bytes.size() ? reinterpret_cast<const T*>(bytes.data() + offset) : nullptr;
    }

    size_t FileOffset(DWORD rva) const
    {
        for (const IMAGE_SECTION_HEADER& section : sections) {
            // The larger size counts because either may exceed the other: raw data is padded to
            // the file alignment, while memory may extend beyond it.
            const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + size) {
                // For a section at RVA 0x1000 with raw data at 0x400, RVA 0x1010 gives file offset
                // 0x410.
                return rva - section.VirtualAddress + section.PointerToRawData;
            }
        }
        // The file size stands for "not mapped": At returns null for that offset and StringAtRva
        // returns an empty string.
        return bytes.size();
    }

    template <typename T>
    const T* AtRva(DWORD rva) const
    {
        return At<T>(FileOffset(rva));
    }

    DWORD PointerSize() const { return wide ? 8 : 4; }

    // A pointer-sized value of the image; all ones when it lies outside the file.
    uint64_t ReadPointer(DWORD rva) const
    {
        if (wide) {
            const auto* value = AtRva<uint64_t>(rva);
            return value != nullptr ? *value : ~uint64_t{0};
        }
        const auto* value = AtRva<uint32_t>(rva);
        return value != nullptr ? *value : ~uint64_t{0};
    }

    std::string StringAtRva(DWORD rva) const
    {
        const size_t offset = FileOffset(rva);
        if (offset >= bytes.size()) {
            return {};
        }
        // A string with no terminator runs to the end of the file bytes.
        const size_t end = bytes.find('\0', offset);
        return bytes.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
    }

    std::string bytes;
    size_t stringTable = 0;
    bool valid = false;
    WORD machine = 0;
    IMAGE_DATA_DIRECTORY exportDirectory = {};
    IMAGE_DATA_DIRECTORY importDirectory = {};
    IMAGE_DATA_DIRECTORY tlsDirectory = {};
    bool wide = false;
    uint64_t imageBase = 0;
    size_t symbolTable = 0;
    DWORD symbolCount = 0;
    std::vector<IMAGE_SECTION_HEADER> sections;
};

std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(DllImage, ExportsExactlyTheFiveEntryPointsUndecorated)
{
    const PeFile pe(ReadFileBytes(DllPath()));
    ASSERT_TRUE(pe.Valid()) << Narrow(DllPath());
#ifdef _WIN64
    // The test's own architecture sets the expected machine, so test and DLL must be built for the
    // same one.
    EXPECT_EQ(pe.Machine(), IMAGE_FILE_MACHINE_AMD64);
#else
    EXPECT_EQ(pe.Machine(), IMAGE_FILE_MACHINE_I386);
#endif
    std::vector<std::string> names = pe.ExportNames();
    // Sorting makes the table's order irrelevant, but the expected list must itself stay in
    // alphabetical order. A decorated name, such as one ending in "@8", would not match.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"DllGetClassObject", "DllInstall", "DllRegisterServer",
                                               "DllUnregisterServer", "GetExtVersion"};
    EXPECT_EQ(names, expected);
}

TEST(DllImage, ImportsOnlyWindowsSystemLibraries)
{
    const PeFile pe(ReadFileBytes(DllPath()));
    ASSERT_TRUE(pe.Valid());
    const std::vector<std::string> imports = pe.ImportedDlls();
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(imports.empty());
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    // rfind with start position 0 can only match at the beginning: "libgcc_s_dw2-1.dll" gives 0
    // and fails, "kernel32.dll" gives npos and passes.
    for (const std::string& name : imports) {
        // No runtime of the compiler (libstdc++-6, libgcc_s_*, libwinpthread-1) may be needed.
        EXPECT_NE(Lower(name).rfind("lib", 0), 0u) << name;
        EXPECT_TRUE(zarn_test::FileExists(std::wstring(system) + L"\\" + zarn_test::Widen(name)))
            << name << " is not in the system folder";
    }
}

TEST(DllImage, BringsNoThreadLibraryAndNoProcessWideHandler)
{
    // Nothing the library needs starts, stops or inspects threads, or takes exceptions from the
    // whole process: such imports come only with a thread library (winpthreads: a vectored
    // exception handler, thread suspension for its cancellation).
    const PeFile pe(ReadFileBytes(DllPath()));
    ASSERT_TRUE(pe.Valid());
    const std::vector<std::string> imported = pe.ImportedFunctions();
    ASSERT_FALSE(imported.empty());
    for (const char* name : {"AddVectoredExceptionHandler", "AddVectoredContinueHandler", "SetUnhandledExceptionFilter",
                             "SuspendThread", "SetThreadContext", "GetThreadContext", "CreateThread",
                             "CreateRemoteThread", "_beginthread", "_beginthreadex"}) {
        EXPECT_TRUE(std::find(imported.begin(), imported.end(), name) == imported.end()) << name << " is imported";
    }

    // The loader runs TLS callbacks on every thread start and exit of the host: only the C
    // runtime's own (its thread-local storage support) may be there.
    const PeFile debug(ReadFileBytes(DllPath() + L".debug"));
    ASSERT_TRUE(debug.Valid()) << "no ZarnShellIconOverlay.dll.debug beside the DLL";
    const std::vector<DWORD> callbacks = pe.TlsCallbacks();
    EXPECT_LE(callbacks.size(), 2u);
    for (DWORD callback : callbacks) {
        const std::vector<std::string> names = debug.SymbolsAt(callback);
        const bool runtimeOwn = std::any_of(names.begin(), names.end(), [](const std::string& name) {
            return name == "__dyn_tls_init" || name == "__dyn_tls_dtor";
        });
        EXPECT_TRUE(runtimeOwn) << "TLS callback at 0x" << std::hex << callback << " is "
                                << (names.empty() ? std::string("unnamed") : names.front());
    }
}

// The checksum a debug link carries: CRC-32 as ntdll computes it.
uint32_t Crc32(const std::string& bytes)
{
    using ComputeCrc32 = DWORD(WINAPI*)(DWORD, const BYTE*, INT);
    // ntdll is loaded in every Windows process, so its handle can be looked up without loading it.
    const auto compute = reinterpret_cast<ComputeCrc32>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlComputeCrc32")));
    if (compute == nullptr) {
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so the failure is recorded and 0 returned.
        ADD_FAILURE() << "ntdll has no RtlComputeCrc32";
        return 0;
    }
    // The length is passed as an INT, which limits the input to less than 2 GiB.
    return compute(0, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<INT>(bytes.size()));
}

TEST(DllImage, ShipsStrippedAndLinksItsDebugInformation)
{
    const PeFile pe(ReadFileBytes(DllPath()));
    ASSERT_TRUE(pe.Valid());
    for (const std::string& name : pe.SectionNames()) {
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name << " is shipped";
    }

    // The link: the debug file's name, NUL-padded to a multiple of four bytes, then its CRC-32.
    const std::string link = pe.SectionBytes(".gnu_debuglink");
    // A missing section yields an empty string, so find returns npos and the next line reports it.
    const size_t nameEnd = link.find('\0');
    ASSERT_NE(nameEnd, std::string::npos) << "no debug link";
    EXPECT_EQ(link.substr(0, nameEnd), "ZarnShellIconOverlay.dll.debug");
    // Skips the name's NUL and rounds up to four. The expected name has 30 characters: (30 + 4) /
    // 4 * 4 = 32, so the NUL is at 30, one padding byte at 31 and the CRC at 32.
    const size_t crcAt = (nameEnd + 4) / 4 * 4;
    // At least, not exactly, since the section's raw data may be padded after the CRC.
    ASSERT_GE(link.size(), crcAt + 4);
    uint32_t linkedCrc = 0;
    std::memcpy(&linkedCrc, link.data() + crcAt, 4);

    // The file beside the DLL is the one linked, and it holds the line tables addr2line reads.
    const std::string debugBytes = ReadFileBytes(DllPath() + L".debug");
    ASSERT_FALSE(debugBytes.empty()) << "no ZarnShellIconOverlay.dll.debug beside the DLL";
    EXPECT_EQ(Crc32(debugBytes), linkedCrc);
    // Valid() is not asked here: a file that cannot be parsed has no section names, and both
    // lookups below fail.
    const PeFile debug(debugBytes);
    const std::vector<std::string> debugSections = debug.SectionNames();
    for (const char* name : {".debug_info", ".debug_line"}) {
        EXPECT_NE(std::find(debugSections.begin(), debugSections.end(), name), debugSections.end()) << name;
    }
}

// The group-icon resource directory: an icon count and one entry per image.
#pragma pack(push, 2)
struct GroupIconEntry {
    // One byte cannot hold 256, so 0 stands for it.
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    // Two-byte packing keeps an entry at 14 bytes. Default alignment would pad it to 16, and
    // entries after the first would be read from the wrong place.
    WORD id;
};
// Six bytes, with the entries following at once; header + 1 therefore points to the first.
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

BOOL CALLBACK CollectGroupIds(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context)
{
    // The context is the caller's vector of ids. Groups named by a string are skipped, and TRUE
    // keeps the enumeration going.
    if (IS_INTRESOURCE(name)) {
        reinterpret_cast<std::vector<int>*>(context)->push_back(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
    }
    return TRUE;
}

TEST(DllImage, CarriesThreeIconGroupsInEnglish)
{
    // Mapped as data only, so the DLL's entry point does not run and its imports are not resolved.
    UniqueHModule module(
        LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(module) << GetLastError();
    std::vector<int> groups;
    EnumResourceNamesW(module.get(), RT_GROUP_ICON, &CollectGroupIds, reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, (std::vector<int>{103, 105, 106}));

    struct Expected {
        int id;
        int images;
    };
    for (const Expected& e : {Expected{103, 5}, Expected{105, 8}, Expected{106, 8}}) {
        HRSRC found = FindResourceExW(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(e.id),
                                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        ASSERT_NE(found, nullptr) << e.id;
        ASSERT_GE(SizeofResource(module.get(), found), sizeof(GroupIconHeader));
        const auto* header = static_cast<const GroupIconHeader*>(LockResource(LoadResource(module.get(), found)));
        ASSERT_NE(header, nullptr);
        // Must stop the test on a mismatch: the counts expected are above zero, so min_element and
        // max_element below never get an empty vector.
        ASSERT_EQ(header->count, e.images) << e.id;
        const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
        std::vector<int> sizes;
        for (int i = 0; i < header->count; ++i) {
            // Widths 16, 32 and 0 become 16, 32 and 256; unconverted, the 0 would be taken as the
            // smallest.
            sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
            EXPECT_EQ(entries[i].bitCount, 32);
        }
        EXPECT_EQ(*std::min_element(sizes.begin(), sizes.end()), 16) << e.id;
        EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 256) << e.id;
    }
}

TEST(DllImage, ShellFindsTheIconsByPosition)
{
    // The overlays name their icons by position: 0 check mark, 1 read-only logo, 2 logo.
    EXPECT_EQ(ExtractIconExW(DllPath().c_str(), -1, nullptr, nullptr, 0), 3u);
    // Positions follow the order of the groups, not their ids, so a new group with a lower id
    // would shift those after it.
    for (int index = 0; index < 3; ++index) {
        HICON large = nullptr;
        HICON small = nullptr;
        // One position yields two icons, the large and the small, hence 2.
        EXPECT_EQ(ExtractIconExW(DllPath().c_str(), index, &large, &small, 1), 2u) << index;
        EXPECT_NE(large, nullptr);
        EXPECT_NE(small, nullptr);
        // The caller owns extracted icons. The null checks are needed because EXPECT lets the test
        // go on after a failure.
        if (large != nullptr) {
            DestroyIcon(large);
        }
        if (small != nullptr) {
            DestroyIcon(small);
        }
    }
}

}  // namespace
