/*
 * Checks the byte container: its hex text, its size and capacity from a count, the refusal of
 * counts that are too large, and its allocator, which leaves new bytes unset. Code that creates a
 * vector by count must therefore fill it before reading, as the text test does.
 */
#include "util/string/ByteVector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

TEST(ByteVector, TextFormsAreUpperCaseHex)
{
    ByteVector empty;
    EXPECT_EQ(empty.ToString(), L"");
    EXPECT_EQ(empty.ToStringA(), "");

    ByteVector bytes(3);
    bytes[0] = 0x00;
    bytes[1] = 0xAB;
    bytes[2] = 0x0F;
    EXPECT_EQ(bytes.ToString(), L"00AB0F");
    EXPECT_EQ(bytes.ToStringA(), "00AB0F");

    ByteVector all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    // Two digits per byte: 256 bytes give 512 characters, and the last four bytes, FC to FF, start
    // at 252 * 2 = 504.
    const std::string text = all.ToStringA();
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(504), "FCFDFEFF");
    EXPECT_EQ(all.ToString(), std::wstring(text.begin(), text.end()));

    const StringSerializable& object = bytes;  // printed through the interface
    EXPECT_EQ(object.ToString(), L"00AB0F");
}

TEST(ByteVector, CountGivesSizeAndCapacity)
{
    ByteVector bytes(5);
    EXPECT_EQ(bytes.size(), 5u);
    EXPECT_EQ(bytes.capacity(), 5u);
    ByteVector none(0);
    EXPECT_EQ(none.capacity(), 0u);
    EXPECT_EQ(none.data(), nullptr);
}

TEST(ByteVector, CountAboveMaxSizeIsALengthError)
{
    EXPECT_THROW(ByteVector(std::numeric_limits<uint64_t>::max()), std::length_error);
    if (sizeof(size_t) == 4) {
        // Would wrap to 5 bytes if the 64-bit count were narrowed unchecked.
        EXPECT_THROW(ByteVector(0x100000005ull), std::length_error);
    }
}

TEST(ByteVector, AllocatorLeavesDefaultConstructedBytesUninitialised)
{
    alignas(8) uint8_t storage[4];
    // The 0xCD pattern tells an untouched byte from a zeroed one: construct without a value must
    // leave it alone.
    std::memset(storage, 0xCD, sizeof storage);
    default_init_allocator<uint8_t> allocator;
    std::allocator_traits<default_init_allocator<uint8_t>>::construct(allocator, &storage[1]);
    EXPECT_EQ(storage[1], 0xCD);
    std::allocator_traits<default_init_allocator<uint8_t>>::construct(allocator, &storage[2], uint8_t{7});
    EXPECT_EQ(storage[2], 7);
}

}  // namespace
