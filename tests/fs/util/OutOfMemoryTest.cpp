// Running out of memory in the file-information, security-text and stream-deletion operations,
// which never throw: each runs with the first N allocations granted and every later one refused,
// for N = 0, 1, 2, ... until it succeeds. No exception may leave it, and a run that fails reports
// the shortage (ERROR_NOT_ENOUGH_MEMORY where it has an error), leaves its text as it was, or
// answers the empty text or list where it has no other way to fail.

#include "core/StdAfx.h"

#include "fs/util/FileHandle.h"
#include "fs/util/FileInfo.h"
#include "fs/util/HandleCopy.h"
#include "fs/util/SecurityTexts.h"
#include "support/AllocationLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using zarn_test::RefusedAllocations;
using zarn_test::TempDir;
using zarn_test::ThrowsUnderAllocationLimit;
using zarn_test::WriteFileBytes;

namespace {

// Calls attempt(allowed) for allowed = 0, 1, 2, ... until it answers true: the operation
// succeeded, or a check failed and the rest would only repeat it.
template <typename Attempt>
void UntilItSucceeds(Attempt attempt)
{
    for (long allowed = 0; allowed < 10000; ++allowed) {
        if (attempt(allowed)) {
            if (!::testing::Test::HasFailure()) {
                EXPECT_GT(allowed, 0) << "nothing was allocated: the limit did not take effect";
            }
            return;
        }
    }
    ADD_FAILURE() << "the operation never succeeded";
}

// What a file-information record tells, compared with the record made with memory enough.
struct Record {
    std::int32_t error = 0;
    std::uint64_t size = 0;
    std::int64_t modTime = 0;
    std::wstring pathOnDisk;
    std::wstring owner;
    std::wstring group;
    std::wstring dacl;
};

Record Snapshot(const FileInfoImpl& info)
{
    return {info.error, info.Size(), info.ModTime(), info.pathOnDisk, info.ownerSddl, info.groupSddl, info.daclSddl};
}

Record Snapshot(const FileInfoImplBase& info)
{
    return Snapshot(static_cast<const FileInfoImpl&>(info));
}

bool SameRecord(const Record& a, const Record& b)
{
    return a.error == b.error && a.size == b.size && a.modTime == b.modTime && a.pathOnDisk == b.pathOnDisk &&
           a.owner == b.owner && a.group == b.group && a.dacl == b.dacl;
}

// An answer with no failure channel of its own, at every limit: no exception, and either the
// answer made with memory enough or the empty one.
template <typename Call>
void ExpectWholeOrEmpty(const char* name, Call call)
{
    SCOPED_TRACE(name);
    const auto whole = call();
    ASSERT_FALSE(whole.empty());
    UntilItSucceeds([&](long allowed) {
        std::optional<decltype(call())> got;
        const bool threw = ThrowsUnderAllocationLimit(allowed, [&] { got = call(); });
        EXPECT_FALSE(threw) << "allowed " << allowed;
        if (threw) {
            return true;
        }
        EXPECT_TRUE(*got == whole || got->empty()) << "allowed " << allowed;
        return *got == whole;
    });
}

// A descriptor made from SDDL by the system (LocalAlloc: no allocation through operator new).
UniqueHLocal DescriptorOf(const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR raw = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, nullptr))
        << GetLastError();
    return UniqueHLocal(raw);
}

PACL DaclOf(const UniqueHLocal& descriptor)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    return dacl;
}

// The record MakeFileInfo answers under the shortage, changed the way a careless holder would,
// when its type lets the holder change it.
template <typename Record>
void ClearErrorIfWritable(Record& record)
{
    if constexpr (!std::is_const_v<Record>) {
        record.error = 0;
    }
}

}  // namespace

TEST(OutOfMemory, SecurityTextEditsFailWithTheTextUnchanged)
{
    const struct {
        const char* name;
        bool (*edit)(std::wstring& text);
        std::wstring text;
    } cases[] = {
        {"ExpandSddlAliases", &ExpandSddlAliases, L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)"},
        {"RemoveInheritedDuplicateAces", &RemoveInheritedDuplicateAces,
         L"D:(A;;FA;;;SY)(A;ID;FA;;;S-1-5-18)(A;ID;FR;;;BA)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring expected = c.text;
        ASSERT_TRUE(c.edit(expected));
        ASSERT_NE(expected, c.text);
        UntilItSucceeds([&](long allowed) {
            std::wstring text = c.text;
            bool edited = false;
            const bool threw = ThrowsUnderAllocationLimit(allowed, [&] { edited = c.edit(text); });
            EXPECT_FALSE(threw) << "allowed " << allowed;
            EXPECT_EQ(text, edited ? expected : c.text) << "allowed " << allowed;
            return edited || threw;
        });
    }
}

TEST(OutOfMemory, FileInformationReportsTheShortage)
{
    TempDir dir;
    const std::wstring path = dir / L"File.txt";
    WriteFileBytes(path, "12345");
    // Made by MakeFileInfo: of the stored name, and of another case of it (error 2 with the
    // stored name in pathOnDisk); and gathered with the security texts and the path on disk.
    const struct {
        const char* name;
        std::wstring path;
        std::uint32_t flags;  // 0: MakeFileInfo
    } cases[] = {
        {"stored name", path, 0},
        {"other case", dir / L"file.TXT", 0},
        {"security and path on disk", path, kGatherSecurity | kGatherPathOnDisk | kGatherKeepInherited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the call runs under the limit; the record is read afterwards.
        auto gather = [&](std::shared_ptr<const FileInfoImplBase>& made, FileInfoImpl& gathered) {
            if (c.flags == 0) {
                made = MakeFileInfo(c.path);
            } else {
                gathered.Gather(c.flags);
            }
        };
        auto record = [&](const std::shared_ptr<const FileInfoImplBase>& made, const FileInfoImpl& gathered) {
            return c.flags == 0 ? Snapshot(*made) : Snapshot(gathered);
        };
        std::shared_ptr<const FileInfoImplBase> made;
        FileInfoImpl gathered(c.path);
        gather(made, gathered);
        const Record expected = record(made, gathered);
        ASSERT_TRUE(expected.error == 0 || expected.error == ERROR_FILE_NOT_FOUND) << expected.error;
        UntilItSucceeds([&](long allowed) {
            std::shared_ptr<const FileInfoImplBase> madeShort;
            FileInfoImpl gatheredShort(c.path);
            const bool threw = ThrowsUnderAllocationLimit(allowed, [&] { gather(madeShort, gatheredShort); });
            EXPECT_FALSE(threw) << "allowed " << allowed;
            if (threw) {
                return true;
            }
            const Record got = record(madeShort, gatheredShort);
            if (got.error == ERROR_NOT_ENOUGH_MEMORY) {
                return false;
            }
            EXPECT_TRUE(SameRecord(got, expected)) << "allowed " << allowed << ", error " << got.error;
            return true;
        });
    }
}

TEST(OutOfMemory, FileHandleQueriesReportTheShortage)
{
    TempDir dir;
    const std::wstring path = dir / L"f.txt";
    WriteFileBytes(path, "12345");
    FileHandle file(path);
    UntilItSucceeds([&](long allowed) {
        HandleResult sizeResult{0, 7};
        HandleResult timeResult{0, 7};
        std::int64_t size = -1;
        std::int64_t modTime = -1;
        const bool threw = ThrowsUnderAllocationLimit(allowed, [&] {
            size = file.Size(&sizeResult);
            modTime = file.ModTime(&timeResult);
        });
        EXPECT_FALSE(threw) << "allowed " << allowed;
        EXPECT_EQ(sizeResult.count, 0u);
        EXPECT_EQ(timeResult.count, 0u);
        // A shortage after the size was read leaves it in the record, as any failed step does.
        if (threw || sizeResult.error == ERROR_NOT_ENOUGH_MEMORY || timeResult.error == ERROR_NOT_ENOUGH_MEMORY) {
            return threw;
        }
        EXPECT_EQ(sizeResult.error, 0u);
        EXPECT_EQ(timeResult.error, 0u);
        EXPECT_EQ(size, 5);
        EXPECT_GT(modTime, 0);
        return true;
    });
}

TEST(OutOfMemory, StreamDeletionStopsAndAnswersFalse)
{
    // The walk over a listing (the listing itself is not available under Wine).
    TempDir dir;
    const std::wstring host = dir / L"f.txt";
    const std::vector<StreamInfo> streams = {{L"one", 1}, {L"two", 2}};
    UntilItSucceeds([&](long allowed) {
        WriteFileBytes(host, "unnamed");
        WriteFileBytes(host + L":one", "1");
        WriteFileBytes(host + L":two", "22");
        bool deleted = false;
        const bool threw = ThrowsUnderAllocationLimit(allowed, [&] { deleted = DeleteListedStreams(host, streams); });
        EXPECT_FALSE(threw) << "allowed " << allowed;
        if (deleted) {
            EXPECT_FALSE(zarn_test::FileExists(host + L":one"));
            EXPECT_FALSE(zarn_test::FileExists(host + L":two"));
        }
        EXPECT_EQ(zarn_test::ReadFileBytes(host), "unnamed");
        return deleted || threw;
    });
}

TEST(OutOfMemory, AnswersWithoutAFailureChannelAreWholeOrEmpty)
{
    FileInfoImpl record(L"C:\\some\\folder\\file.txt");
    record.ownerSddl = L"O:S-1-5-21-1111111111-2222222222-3333333333-1001";
    record.groupSddl = L"G:S-1-5-21-1111111111-2222222222-3333333333-513";
    record.daclSddl = L"D:(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)";
    const ZarnFileInfo::FileID id(4294967295u, 4294967294u);
    const UniqueHLocal descriptor = DescriptorOf(L"D:(A;;FA;;;SY)(A;ID;FA;;;BA)(A;;FR;;;WD)(A;;FW;;;BU)(A;;FX;;;AU)");
    const PACL dacl = DaclOf(descriptor);
    ASSERT_NE(dacl, nullptr);

    // The arguments are made before the limit: only the operation runs under it.
    const std::wstring daclText = L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)(A;;FW;;;BU)(A;;FX;;;AU)";
    const std::wstring alias = L"BA";
    const std::wstring owner = L"O:BA";
    const std::wstring folder = L"C:\\some\\folder";
    const std::wstring trailing = folder + L"\\\\";
    const std::wstring backslash = L"\\";
    const std::wstring name = L"Name-of-a-file.txt";

    ExpectWholeOrEmpty("FindSddlSidAliases", [&] { return FindSddlSidAliases(daclText); });
    ExpectWholeOrEmpty("CanonicalSidString", [&] { return CanonicalSidString(alias); });
    ExpectWholeOrEmpty("CanonicalOwnerGroupSddl", [&] { return CanonicalOwnerGroupSddl(owner); });
    ExpectWholeOrEmpty("CollectExplicitAces", [&] { return CollectExplicitAces(dacl); });
    ExpectWholeOrEmpty("FileID::ToString", [&] { return id.ToString(); });
    ExpectWholeOrEmpty("FileID::ToStringA", [&] { return id.ToStringA(); });
    ExpectWholeOrEmpty("Owner", [&] { return record.Owner(); });
    ExpectWholeOrEmpty("Group", [&] { return record.Group(); });
    ExpectWholeOrEmpty("OwnerSddl", [&] { return record.OwnerSddl(); });
    ExpectWholeOrEmpty("GroupSddl", [&] { return record.GroupSddl(); });
    ExpectWholeOrEmpty("DaclSddl", [&] { return record.DaclSddl(); });
    ExpectWholeOrEmpty("TrimRight", [&] { return TrimRight(trailing, backslash); });
    ExpectWholeOrEmpty("JoinPathParts", [&] { return JoinPathParts(folder, name); });
}

TEST(OutOfMemory, PathOnDiskReportsTheShortageAsTheLastError)
{
    // A short final path fits the stack buffer; a long one needs the heap buffer as well.
    TempDir dir;
    std::wstring longFolder = L"\\\\?\\" + dir.Path();
    while (longFolder.size() < 300) {
        longFolder += L"\\a-folder-name-of-some-length";
        ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring paths[] = {dir / L"f.txt", longFolder + L"\\f.txt"};
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(path.size());
        UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file) << GetLastError();
        const std::wstring whole = GetPathOnDiskByHandle(file.get());
        if (whole.empty() && path.size() > MAX_PATH) {
            GTEST_SKIP() << "GetFinalPathNameByHandleW does not answer paths over 260 characters here (error "
                         << GetLastError() << "): the heap buffer is not reached";
        }
        ASSERT_FALSE(whole.empty()) << GetLastError();
        UntilItSucceeds([&](long allowed) {
            std::wstring got;
            DWORD lastError = 0;
            const bool threw = ThrowsUnderAllocationLimit(allowed, [&] {
                SetLastError(0);
                got = GetPathOnDiskByHandle(file.get());
                lastError = GetLastError();
            });
            EXPECT_FALSE(threw) << "allowed " << allowed;
            if (threw || got == whole) {
                return true;
            }
            EXPECT_TRUE(got.empty()) << "allowed " << allowed;
            EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << "allowed " << allowed;
            return false;
        });
    }
}

TEST(OutOfMemory, SddlConversionKeepsTheTextOnAShortage)
{
    const UniqueHLocal descriptor = DescriptorOf(L"O:BAG:SYD:(A;;FA;;;SY)(A;;FA;;;BA)");
    std::wstring whole;
    ASSERT_EQ(SecurityDescriptorToSddl(descriptor.get(), DACL_SECURITY_INFORMATION, whole), 0u);
    UntilItSucceeds([&](long allowed) {
        std::wstring text = L"the text before the call";
        std::uint32_t r = 0;
        const bool threw = ThrowsUnderAllocationLimit(
            allowed, [&] { r = SecurityDescriptorToSddl(descriptor.get(), DACL_SECURITY_INFORMATION, text); });
        EXPECT_FALSE(threw) << "allowed " << allowed;
        if (threw || r == 0) {
            EXPECT_EQ(text, whole) << "allowed " << allowed;
            return true;
        }
        EXPECT_EQ(r, static_cast<std::uint32_t>(ERROR_NOT_ENOUGH_MEMORY)) << "allowed " << allowed;
        EXPECT_EQ(text, L"the text before the call") << "allowed " << allowed;
        return false;
    });
}

TEST(OutOfMemory, SecurityTextsStopAtTheShortageWithWholeTextsBeforeIt)
{
    // Aliases in all three texts, so each of them is made numeric after its conversion.
    const wchar_t* const sddl = L"O:BAG:SYD:(A;;FA;;;SY)(A;;FA;;;BA)";
    SecurityTexts whole;
    {
        const UniqueHLocal descriptor = DescriptorOf(sddl);
        ASSERT_EQ(SecurityDescriptorToTexts(descriptor.get(), whole, true, false), 0u);
    }
    ASSERT_EQ(whole.owner, L"O:S-1-5-32-544");
    UntilItSucceeds([&](long allowed) {
        const UniqueHLocal descriptor = DescriptorOf(sddl);  // each run edits its DACL
        SecurityTexts texts;
        std::uint32_t r = 0;
        const bool threw = ThrowsUnderAllocationLimit(
            allowed, [&] { r = SecurityDescriptorToTexts(descriptor.get(), texts, true, false); });
        EXPECT_FALSE(threw) << "allowed " << allowed;
        if (threw) {
            return true;
        }
        // Made in the order DACL, owner, group: each text is whole, or it and all after it empty.
        const std::wstring SecurityTexts::*const order[] = {&SecurityTexts::dacl, &SecurityTexts::owner,
                                                            &SecurityTexts::group};
        bool stopped = false;
        for (const auto text : order) {
            if (stopped || (texts.*text).empty()) {
                stopped = true;
                EXPECT_TRUE((texts.*text).empty()) << "allowed " << allowed << ": " << zarn_test::Narrow(texts.*text);
            } else {
                EXPECT_EQ(texts.*text, whole.*text) << "allowed " << allowed;
            }
        }
        EXPECT_EQ(r, stopped ? static_cast<std::uint32_t>(ERROR_NOT_ENOUGH_MEMORY) : 0u) << "allowed " << allowed;
        return r == 0;
    });
}

TEST(OutOfMemory, StreamListingFailsWithTheShortage)
{
    TempDir dir;
    const std::wstring path = dir / L"f.txt";
    WriteFileBytes(path, "unnamed");
    WriteFileBytes(path + L":notes", "12345");
    FileInfoImpl plenty(path);
    const bool listed = plenty.ListStreams();  // under Wine: false, the listing is not implemented
    UntilItSucceeds([&](long allowed) {
        FileInfoImpl info(path);
        bool answer = false;
        const bool threw = ThrowsUnderAllocationLimit(allowed, [&] { answer = info.ListStreams(); });
        EXPECT_FALSE(threw) << "allowed " << allowed;
        if (threw) {
            return true;
        }
        if (RefusedAllocations() == 0) {
            EXPECT_EQ(answer, listed) << "allowed " << allowed;
            EXPECT_EQ(info.error, plenty.error) << "allowed " << allowed;
            EXPECT_EQ(info.streams.size(), plenty.streams.size()) << "allowed " << allowed;
            return true;
        }
        EXPECT_FALSE(answer) << "allowed " << allowed;
        EXPECT_EQ(info.error, ERROR_NOT_ENOUGH_MEMORY) << "allowed " << allowed;
        EXPECT_TRUE(info.streams.empty()) << "allowed " << allowed;
        return false;
    });
}

TEST(OutOfMemory, StreamDeletionAnswersFalseWhenTheListCannotBeRead)
{
    // A file without named streams: whatever runs short is the record or the listing, never a
    // deletion, and "nothing to delete" would hide streams that may be there.
    TempDir dir;
    const std::wstring path = dir / L"f.txt";
    WriteFileBytes(path, "unnamed");
    ASSERT_TRUE(FileHandle(path).DeleteStreams());
    UntilItSucceeds([&](long allowed) {
        FileHandle file(path);
        bool deleted = false;
        const bool threw = ThrowsUnderAllocationLimit(allowed, [&] { deleted = file.DeleteStreams(); });
        EXPECT_FALSE(threw) << "allowed " << allowed;
        if (threw || RefusedAllocations() == 0) {
            EXPECT_TRUE(deleted) << "allowed " << allowed;
            return true;
        }
        EXPECT_FALSE(deleted) << "allowed " << allowed;
        EXPECT_EQ(file.lastError, static_cast<std::uint32_t>(ERROR_NOT_ENOUGH_MEMORY)) << "allowed " << allowed;
        return false;
    });
}

TEST(OutOfMemory, NoHolderCanChangeTheSharedShortageRecord)
{
    TempDir dir;
    FileHandle missing(dir / L"missing.txt");
    {
        // Every caller that runs short of memory for a record holds this one.
        decltype(MakeFileInfo(std::wstring())) held;
        ThrowsUnderAllocationLimit(0, [&] { held = MakeFileInfo(L"x"); });
        ASSERT_EQ(held->error, ERROR_NOT_ENOUGH_MEMORY);
        ClearErrorIfWritable(*held);
    }
    HandleResult result{0, 7};
    std::int64_t size = -1;
    ThrowsUnderAllocationLimit(0, [&] { size = missing.Size(&result); });
    EXPECT_EQ(result.error, static_cast<std::uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(size, 0);
}
