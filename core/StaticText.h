#pragma once
// Wide texts put together by the compiler. Their characters, with a terminating null, sit in the
// library's constant data: no constructor builds them while the library loads, and no order among
// them matters. Made for texts that follow from build constants only (the library's identity).

#include <cstddef>
#include <cstdint>
#include <string_view>

template <size_t Length>
struct StaticText {
    wchar_t chars[Length + 1] = {};  // the characters, then the terminating null

    constexpr std::wstring_view View() const { return std::wstring_view(chars, Length); }
};

// The characters of a literal, without its terminating null.
template <size_t Size>
constexpr StaticText<Size - 1> MakeStaticText(const wchar_t (&literal)[Size])
{
    StaticText<Size - 1> text;
    for (size_t i = 0; i + 1 < Size; ++i) {
        text.chars[i] = literal[i];
    }
    return text;
}

template <size_t LeftLength, size_t RightLength>
constexpr StaticText<LeftLength + RightLength> operator+(const StaticText<LeftLength>& left,
                                                         const StaticText<RightLength>& right)
{
    StaticText<LeftLength + RightLength> text;
    for (size_t i = 0; i < LeftLength; ++i) {
        text.chars[i] = left.chars[i];
    }
    for (size_t i = 0; i < RightLength; ++i) {
        text.chars[LeftLength + i] = right.chars[i];
    }
    return text;
}

template <size_t Size, size_t Length>
constexpr StaticText<Size - 1 + Length> operator+(const wchar_t (&left)[Size], const StaticText<Length>& right)
{
    return MakeStaticText(left) + right;
}

template <size_t Length, size_t Size>
constexpr StaticText<Length + Size - 1> operator+(const StaticText<Length>& left, const wchar_t (&right)[Size])
{
    return left + MakeStaticText(right);
}

// How many digits "%d" writes for a number that is not negative.
constexpr size_t DecimalDigitCount(uint32_t value)
{
    size_t count = 1;
    for (; value >= 10; value /= 10) {
        ++count;
    }
    return count;
}

// Value as "%d" writes it: decimal, without leading zeros.
template <uint32_t Value>
constexpr StaticText<DecimalDigitCount(Value)> DecimalText()
{
    StaticText<DecimalDigitCount(Value)> text;
    uint32_t rest = Value;
    for (size_t i = DecimalDigitCount(Value); i-- > 0; rest /= 10) {
        text.chars[i] = static_cast<wchar_t>(L'0' + rest % 10);
    }
    return text;
}

// Value as "%0<Width>X" writes it when it fits in Width digits: upper-case hex, leading zeros.
template <size_t Width, uint32_t Value>
constexpr StaticText<Width> HexText()
{
    static_assert(Width >= 8 || (Value >> (4 * Width)) == 0, "the number needs more hex digits than Width");
    StaticText<Width> text;
    uint32_t rest = Value;
    for (size_t i = Width; i-- > 0; rest >>= 4) {
        text.chars[i] = L"0123456789ABCDEF"[rest & 0xF];
    }
    return text;
}
