#include "fs/util/StreamInformation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::wstring name;  // as the system writes it: ":name:$DATA"
    std::int64_t size;
};

// A FILE_STREAM_INFORMATION buffer as NtQueryInformationFile fills it: 8-byte aligned entries,
// each pointing at the next, the last with offset 0.
std::vector<unsigned char> StreamBuffer(const std::vector<Entry>& entries)
{
    std::vector<unsigned char> buffer;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = buffer.size();
        if (i != 0) {
            const auto next = static_cast<std::uint32_t>(at - previous);
            std::memcpy(buffer.data() + previous, &next, sizeof next);
        }
        const auto nameBytes = static_cast<std::uint32_t>(entries[i].name.size() * sizeof(wchar_t));
        const std::size_t length = (24 + nameBytes + 7) / 8 * 8;
        buffer.resize(at + length, 0);
        std::memcpy(buffer.data() + at + 4, &nameBytes, sizeof nameBytes);
        std::memcpy(buffer.data() + at + 8, &entries[i].size, sizeof entries[i].size);
        const std::int64_t allocation = (entries[i].size + 4095) / 4096 * 4096;
        std::memcpy(buffer.data() + at + 16, &allocation, sizeof allocation);
        std::memcpy(buffer.data() + at + 24, entries[i].name.data(), nameBytes);
        previous = at;
    }
    return buffer;
}

std::vector<std::wstring> NamesOf(const std::vector<StreamInfo>& streams)
{
    std::vector<std::wstring> names;
    for (const StreamInfo& s : streams) {
        names.push_back(s.name);
    }
    return names;
}

TEST(StreamInformation, UnnamedStreamAloneGivesNoEntries)
{
    const auto buffer = StreamBuffer({{L"::$DATA", 123}});
    EXPECT_TRUE(ReadStreamInformation(buffer.data(), buffer.size()).empty());
}

TEST(StreamInformation, ListsNamedStreamsOfNonZeroSizeInOrder)
{
    const auto buffer = StreamBuffer({
        {L"::$DATA", 10},
        {L":notes:$DATA", 5},
        {L":empty:$DATA", 0},  // a named stream of size 0 is not listed
        {L":b:$DATA", 1},
        {L":Zone.Identifier:$DATA", 26},
    });
    const std::vector<StreamInfo> streams = ReadStreamInformation(buffer.data(), buffer.size());
    EXPECT_EQ(NamesOf(streams), (std::vector<std::wstring>{L"notes", L"b", L"Zone.Identifier"}));
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].size, 5);
    EXPECT_EQ(streams[2].size, 26);
}

TEST(StreamInformation, LongNamesAreListedWhole)
{
    // NTFS names reach 255 characters; with ':' and ":$DATA" the entry exceeds 260.
    for (std::size_t length : {250u, 253u, 254u, 255u, 300u}) {
        SCOPED_TRACE(length);
        const std::wstring name(length, L'n');
        const auto buffer = StreamBuffer({{L"::$DATA", 1}, {L":" + name + L":$DATA", 7}, {L":x:$DATA", 2}});
        const std::vector<StreamInfo> streams = ReadStreamInformation(buffer.data(), buffer.size());
        EXPECT_EQ(NamesOf(streams), (std::vector<std::wstring>{name, L"x"}));
    }
}

TEST(StreamInformation, NameEndsAtNulAndEntryNeedsTheDataSuffix)
{
    std::wstring withNul = L":ab:$DATA";
    withNul += L'\0';
    withNul += L"junk";
    const auto buffer = StreamBuffer({{withNul, 3}, {L":noSuffix", 3}, {L"", 9}, {L":c:$DATA", 4}});
    EXPECT_EQ(NamesOf(ReadStreamInformation(buffer.data(), buffer.size())), (std::vector<std::wstring>{L"ab", L"c"}));
}

TEST(StreamInformation, WalkStaysInsideTheBuffer)
{
    auto buffer = StreamBuffer({{L":a:$DATA", 1}, {L":b:$DATA", 1}});
    // A next-entry offset past the end ends the walk after the first entry.
    const std::uint32_t tooFar = 4096;
    std::memcpy(buffer.data(), &tooFar, sizeof tooFar);
    EXPECT_EQ(NamesOf(ReadStreamInformation(buffer.data(), buffer.size())), (std::vector<std::wstring>{L"a"}));

    // A name length reaching past the end is cut at the end.
    auto cut = StreamBuffer({{L":abc:$DATA", 1}});
    const std::uint32_t hugeName = 100000;
    std::memcpy(cut.data() + 4, &hugeName, sizeof hugeName);
    ReadStreamInformation(cut.data(), cut.size());  // must not read past the buffer

    EXPECT_TRUE(ReadStreamInformation(buffer.data(), 10).empty());  // shorter than one header
    EXPECT_TRUE(ReadStreamInformation(nullptr, 0).empty());
}

}  // namespace
