#include "util/string/ByteVector.h"

#include <cstddef>
#include <stdexcept>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The count as the array's size type; a count the array cannot hold is the array's own length
// error (on 32-bit builds a 64-bit count would otherwise be truncated silently).
ByteVector::Base::size_type CheckedCount(uint64_t count)
{
    if (count > ByteVector::Base().max_size()) {
        throw std::length_error("ByteVector: count exceeds max_size");
    }
    return static_cast<ByteVector::Base::size_type>(count);
}

template <typename Text>
Text HexText(const ByteVector& bytes)
{
    Text text(2 * bytes.size(), typename Text::value_type{});
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = static_cast<typename Text::value_type>(kHexDigits[bytes[i] >> 4]);
        text[2 * i + 1] = static_cast<typename Text::value_type>(kHexDigits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

// Base(n) constructs the n bytes through default_init_allocator: allocated, not zero-filled.
ByteVector::ByteVector(uint64_t count) : Base(CheckedCount(count)) {}

std::wstring ByteVector::ToString() const
{
    return HexText<std::wstring>(*this);
}

std::string ByteVector::ToStringA() const
{
    return HexText<std::string>(*this);
}
