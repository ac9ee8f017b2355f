#include "shellext/FolderInfo.h"

#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"
#include "util/bencode/BencValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;
using zarn_test::Narrow;
using zarn_test::TempDir;
using zarn_test::WriteFileBytes;

namespace {

// A shared-folder root in a temporary folder: ".zarn\ID" plus whichever description sources a
// test writes. Under Wine a stream "ID:name" is stored as a sibling file of that literal name,
// which is what the stream handles then open.
class FolderDescription : public ::testing::Test {
protected:
    std::wstring Metadata(std::wstring_view name) const { return dir / (L".zarn\\" + std::wstring(name)); }
    void MakeRoot() { WriteFileBytes(Metadata(L"ID"), ""); }
    void WriteFolderType(std::string_view bytes) { WriteFileBytes(Metadata(L"FolderType"), bytes); }
    void WriteStream(std::wstring_view stream, std::string_view bytes)
    {
        WriteFileBytes(Metadata(L"ID:" + std::wstring(stream)), bytes);
    }
    bool Read(FolderInfo& info) const { return ReadFolderMetadata(dir.Path(), info); }
    // The description's type, or -99 when it reads as absent.
    int32_t TypeRead() const
    {
        FolderInfo info;
        return Read(info) ? info.type : -99;
    }

    TempDir dir;
};

// Makes a file of exactly `size` bytes that begins with `prefix`; the rest is sparse zeros.
bool MakeFileOfSize(const std::wstring& path, std::string_view prefix, int64_t size)
{
    WriteFileBytes(path, prefix);
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = size;
    return file && SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

struct DescriptionCase {
    const char* what;
    std::string_view bytes;
    bool read;
    int32_t type;
    bool mode;
    bool disableRemove;
    const wchar_t* owner;
};

const DescriptionCase kDescriptions[] = {
    {"owner, mode and type", "d4:modei1e5:owner3:bob4:typei2ee"sv, true, 2, true, false, L"bob"},
    {"branded", "d8:brandingi1e4:typei2ee"sv, false, 0, false, false, nullptr},
    {"branding 0", "d8:brandingi0e4:typei2ee"sv, true, 2, false, false, nullptr},
    {"branding as a byte string", "d8:branding1:14:typei2ee"sv, true, 2, false, false, nullptr},
    {"branding of 2^32 (low 32 bits 0)", "d8:brandingi4294967296e4:typei2ee"sv, true, 2, false, false, nullptr},
    {"list as root", "le"sv, true, 0, false, false, nullptr},
    {"type as a byte string", "d4:type1:2e"sv, true, 0, false, false, nullptr},
    {"mode of 2^32", "d4:modei4294967296e4:typei2ee"sv, true, 2, false, false, nullptr},
    {"type 2^32 + 2", "d4:typei4294967298ee"sv, true, 2, false, false, nullptr},
    {"negative type", "d4:typei-1ee"sv, true, -1, false, false, nullptr},
    {"remove flag", "d31:disable_remove_from_all_devicesi7ee"sv, true, 0, false, true, nullptr},
    {"owner in UTF-8", "d5:owner5:J\xC3\xB6rge"sv, true, 0, false, false, L"J\u00F6rg"},
    {"owner ends at NUL", "d5:owner7:bob\0evee"sv, true, 0, false, false, L"bob"},
    {"owner as an integer", "d5:owneri5ee"sv, true, 0, false, false, nullptr},
    {"other keys ignored", "d5:color3:red4:typei1ee"sv, true, 1, false, false, nullptr},
    {"trailing bytes ignored", "d4:typei2eetrailing"sv, true, 2, false, false, nullptr},
    {"empty", ""sv, false, 0, false, false, nullptr},
    {"garbage", "not bencode at all"sv, false, 0, false, false, nullptr},
    {"truncated", "d4:typei2e"sv, false, 0, false, false, nullptr},
    {"integer as root", "i5e"sv, false, 0, false, false, nullptr},
};

}  // namespace

TEST_F(FolderDescription, ReadsKeysTypesAndDefaults)
{
    MakeRoot();
    for (const DescriptionCase& c : kDescriptions) {
        SCOPED_TRACE(c.what);
        WriteFolderType(c.bytes);
        FolderInfo info;
        ASSERT_EQ(Read(info), c.read);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.mode, c.mode);
        EXPECT_EQ(info.disableRemove, c.disableRemove);
        EXPECT_EQ(Narrow(info.owner), Narrow(c.owner ? c.owner : L""));
    }
}

TEST_F(FolderDescription, FalseLeavesTheRecordAlone)
{
    MakeRoot();
    WriteFolderType("d8:brandingi1e4:typei2e5:owner3:bobe");
    FolderInfo info;
    info.type = 7;
    info.mode = true;
    info.disableRemove = true;
    info.owner = L"kept";
    EXPECT_FALSE(Read(info));
    EXPECT_EQ(info.type, 7);
    EXPECT_TRUE(info.mode);
    EXPECT_TRUE(info.disableRemove);
    EXPECT_EQ(Narrow(info.owner), "kept");
}

TEST_F(FolderDescription, SourcesAreTriedInOrderAndTheFirstThatOpensDecides)
{
    EXPECT_EQ(TypeRead(), -99) << "no metadata folder";
    MakeRoot();
    EXPECT_EQ(TypeRead(), -99) << "marker only";

    WriteStream(L"_TYPE", "d4:typei1ee");
    EXPECT_EQ(TypeRead(), 1) << "only the _TYPE stream";

    WriteStream(kMarkerStreamName, "d4:typei2ee");
    EXPECT_EQ(TypeRead(), 2) << "the marker stream before _TYPE";

    WriteFolderType("d4:typei3ee");
    EXPECT_EQ(TypeRead(), 3) << "FolderType before the streams";

    WriteFolderType("garbage");
    EXPECT_EQ(TypeRead(), -99) << "a broken FolderType is not replaced by a stream";
    WriteFolderType("");
    EXPECT_EQ(TypeRead(), -99) << "an empty FolderType is not replaced by a stream";

    ASSERT_TRUE(DeleteFileW(Metadata(L"FolderType").c_str()));
    WriteStream(kMarkerStreamName, "d4:type");
    EXPECT_EQ(TypeRead(), -99) << "a broken marker stream is not replaced by _TYPE";
}

TEST_F(FolderDescription, SizeBoundKeepsTheHostsMemorySafe)
{
    MakeRoot();
    // Trailing bytes are never parsed, so a valid description padded to the bound still reads.
    ASSERT_TRUE(MakeFileOfSize(Metadata(L"FolderType"), "d4:typei2ee", kMaxFolderDescriptionBytes));
    EXPECT_EQ(TypeRead(), 2) << "exactly at the bound";
    ASSERT_TRUE(MakeFileOfSize(Metadata(L"FolderType"), "d4:typei2ee", kMaxFolderDescriptionBytes + 1));
    EXPECT_EQ(TypeRead(), -99) << "one byte above the bound";

    // Keys the library ignores fill a description up to the bound.
    WriteFolderType(zarn_test::DescriptionOfSize("4:typei2e", static_cast<size_t>(kMaxFolderDescriptionBytes)));
    EXPECT_EQ(TypeRead(), 2) << "a description of ignored keys at the bound";
    WriteFolderType(zarn_test::DescriptionOfSize("4:typei2e", static_cast<size_t>(kMaxFolderDescriptionBytes) + 1));
    EXPECT_EQ(TypeRead(), -99) << "one byte above the bound";
}

// Before it builds a tree, the reader checks that the tokens close every container: that check
// must never refuse a document the parse accepts, nor let one through that it refuses. Truncated
// and mutated descriptions, the ':'-ended integers whose tokenizing writes into the buffer among
// them, read exactly as the parse alone decides.
TEST_F(FolderDescription, ReadsAsTheParseDecidesForTruncatedAndMutatedDescriptions)
{
    MakeRoot();
    const std::string seeds[] = {
        "d4:modei1e5:owner3:bob4:typei2ee", "d4:typei2:e", "d4:typei0000000000002:e",
        "d1:zli1ed1:ai-3:eee4:typei2ee",    "l1:ai7:lee",
    };
    int cases = 0;
    int mismatches = 0;
    for (const std::string& seed : seeds) {
        std::vector<std::string> documents;
        for (size_t cut = 0; cut < seed.size(); ++cut) {
            documents.push_back(seed.substr(0, cut));
            for (char replacement : std::string_view("dlei:0-x")) {
                std::string mutated = seed;
                mutated[cut] = replacement;
                documents.push_back(mutated);
            }
        }
        documents.push_back(seed);
        for (const std::string& document : documents) {
            std::string copy = document;
            uint8_t* begin = reinterpret_cast<uint8_t*>(copy.data());
            BencParser parser(begin, begin + copy.size());
            BencValue tree;
            const bool parses = ParseBencode(tree, parser);
            WriteFolderType(document);
            FolderInfo info;
            ++cases;
            if (Read(info) != parses) {
                ++mismatches;
                ADD_FAILURE() << "\"" << document << "\": the parse says " << parses;
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << cases;
}

TEST_F(FolderDescription, SeveralGibibytesReadAsAbsent)
{
    MakeRoot();
    // Sparse: costs no disk; a 32-bit host could never allocate it, a 64-bit one must not try.
    if (!MakeFileOfSize(Metadata(L"FolderType"), "d4:typei2ee", 5LL << 30)) {
        GTEST_SKIP() << "the file system cannot make a sparse 5 GiB file here";
    }
    EXPECT_EQ(TypeRead(), -99);
    ASSERT_TRUE(DeleteFileW(Metadata(L"FolderType").c_str()));
}

namespace {

// A file whose read fills the whole buffer but reports fewer bytes, as a description being
// truncated by the application between the size query and the read would.
class ShortReadFile : public FileHandle {
public:
    ShortReadFile(std::wstring path, uint32_t reportedBytes) : FileHandle(std::move(path)), reported(reportedBytes) {}
    uint32_t Read(void* buffer, uint32_t count) override { return std::min(FileHandle::Read(buffer, count), reported); }

private:
    uint32_t reported;
};

}  // namespace

TEST_F(FolderDescription, ShortReadParsesOnlyTheBytesDelivered)
{
    MakeRoot();
    WriteFolderType("d4:typei2ee");
    for (const auto& [reported, read] : {std::pair{11u, true}, std::pair{10u, false}, std::pair{0u, false}}) {
        ShortReadFile source(Metadata(L"FolderType"), reported);
        ASSERT_TRUE(source.Open(kOpenModeReadExisting));
        FolderInfo info;
        EXPECT_EQ(ReadFolderDescription(source, info), read) << reported << " bytes delivered";
    }
}
