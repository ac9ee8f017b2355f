#include "util/string/strfmt.h"

#include "support/FormatCases.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using zarn_test::Case;
using zarn_test::ExpectCases;

std::wstring Repeat(wchar_t c, size_t n)
{
    return std::wstring(n, c);
}

// Runs the wide loop over a writer the caller set up.
void Format(StrfmtWriter& writer, const wchar_t* format, ...)
{
    // The argument list lives for one call, while position and text stay in the writer, so a
    // second Format on the same writer appends to the first.
    va_list args;
    va_start(args, format);
    FormatDirectivesW(writer, format, args);
    va_end(args);
}

}  // namespace

TEST(StringFormat, TextWidthPrecisionAndJustification)
{
    // Each row holds the expected text, then the actual one. Some results differ from standard
    // printf: "%05s" fills with spaces, a precision of -1 from "*" empties the text, and an
    // unknown letter writes nothing and takes no argument, so "%q%d" with 7 gives "7". In "%lld"
    // the second l is such a letter, which leaves the d as plain text. A width of -4 from "*"
    // means left-justified in 4.
    const Case<wchar_t> cases[] = {
        {L"", StringFormat(L"")},
        {L"plain text", StringFormat(L"plain text")},
        {L"   ab", StringFormat(L"%5s", L"ab")},
        {L"ab   |", StringFormat(L"%-5s|", L"ab")},
        {L"   ab", StringFormat(L"%05s", L"ab")},
        {L"ab", StringFormat(L"%.2s", L"abcdef")},
        {L"ab", StringFormat(L"%.*s", 2, L"abcdef")},
        // An empty text is never filled out to the width.
        {L"[]", StringFormat(L"[%5s]", L"")},
        {L"[]", StringFormat(L"[%5.0s]", L"ab")},
        {L"[]", StringFormat(L"[%.*s]", -1, L"abc")},
        {L"<NULL>", StringFormat(L"%s", static_cast<const wchar_t*>(nullptr))},
        {L"<ERROR>", StringFormat(L"%s", reinterpret_cast<const wchar_t*>(1))},
        {L"<ERROR>", StringFormat(L"%S", reinterpret_cast<const char*>(0xFFFF))},
        {L"  <NULL>", StringFormat(L"%8S", static_cast<const char*>(nullptr))},
        {L"x: 7   |", StringFormat(L"x: %*d|", -4, 7)},
        {L"   7", StringFormat(L"%*d", 4, 7)},
        {L"q", StringFormat(L"%c", L'q')},
        {L"\u0141", StringFormat(L"%c", 0x10141)},
        {L"    q", StringFormat(L"%5.1c", L'q')},
        {L"a", StringFormat(L"a%cb", 0)},
        {L"%", StringFormat(L"%%")},
        {L"%", StringFormat(L"%-5.3%")},
        {L"7", StringFormat(L"%q%d", 7)},
        {L"d", StringFormat(L"%lld", 5)},
        {L"ab", StringFormat(L"ab%")},
        {L"ab", StringFormat(L"ab%-05.3L")},
        {L"\u00c3\u00a9", StringFormat(L"%S", "\xc3\xa9")},
        {L"no text", StringFormat(L"no %Stext", "")},
    };
    // The formatting calls have already run while the table was initialized, so a crash in one
    // shows up before any pair is compared.
    ExpectCases(cases);
}

TEST(StringFormat, IntegerLetters)
{
    // The width counts the sign: -42 in "%05d" is "-0042". The 0 flag wins over "-", so "%-05d"
    // still gives "00042". A lower-case l keeps the argument at 32 bits, which is why "%lu" with
    // -1 ends at 4294967295, while L reads 64 bits. With ":" the precision says how many digits go
    // behind the point: 12345 with .2 is "123.45", and 5 is filled with zeros to "0.05".
    const Case<wchar_t> cases[] = {
        {L"-5", StringFormat(L"%d", -5)},
        {L"-5", StringFormat(L"%i", -5)},
        {L"+5", StringFormat(L"%+d", 5)},
        {L" 5", StringFormat(L"% d", 5)},
        {L"5", StringFormat(L"%+u", 5u)},
        {L"-0042", StringFormat(L"%05d", -42)},
        {L"00042", StringFormat(L"%-05d", 42)},
        {L"42   |", StringFormat(L"%-5d|", 42)},
        {L"   42", StringFormat(L"%5d", 42)},
        {L"007", StringFormat(L"%.3d", 7)},
        {L"0", StringFormat(L"%.0d", 0)},
        {L"-9223372036854775808", StringFormat(L"%Ld", INT64_MIN)},
        {L"18446744073709551615", StringFormat(L"%Lu", UINT64_MAX)},
        {L"4294967295", StringFormat(L"%u", 0xFFFFFFFFu)},
        {L"4294967295", StringFormat(L"%lu", -1)},
        {L"-1", StringFormat(L"%ld", -1)},
        {L"0xff", StringFormat(L"%#x", 255u)},
        {L"0x10", StringFormat(L"%#o", 8u)},
        {L"FF", StringFormat(L"%X", 255u)},
        {L"101", StringFormat(L"%b", 5u)},
        {L"0x0000000000001234", StringFormat(L"%p", reinterpret_cast<void*>(0x1234))},
        {L"0x1234", StringFormat(L"%.0p", reinterpret_cast<void*>(0x1234))},
        {L"18446744073709551615 1", StringFormat(L"%t %z", UINT64_MAX, uint64_t{1})},
        {L"123.45", StringFormat(L"%:.2d", 12345)},
        {L"0.05", StringFormat(L"%:.2d", 5)},
        {L"0.005", StringFormat(L"%:.3u", 5u)},
        {L"7.", StringFormat(L"%:.0d", 7)},
        {L"-1.5", StringFormat(L"%:.1d", -15)},
        // Fixed point without a precision has nothing to place: the plain number.
        {L"12345", StringFormat(L"%:d", 12345)},
    };
    ExpectCases(cases);
}

namespace {

// The integer step's rule written out plainly: the sign, "0x", the digits with their minimum count
// or fixed point, then the fill before, inside or after the number.
std::string ExpectedInteger(uint64_t value, unsigned base, int32_t width, int32_t precision, uint32_t flags)
{
    std::string prefix;
    if ((flags & kStrfmtSigned) != 0) {
        if (static_cast<int64_t>(value) < 0) {
            prefix = "-";
            value = 0 - value;
        } else if ((flags & kStrfmtPlusSign) != 0) {
            prefix = "+";
        } else if ((flags & kStrfmtSpaceSign) != 0) {
            prefix = " ";
        }
    }
    if ((flags & kStrfmtAlternate) != 0) {
        prefix += "0x";
    }
    const char* alphabet = (flags & kStrfmtUpperCase) != 0 ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                           : "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string digits;
    do {
        digits.insert(digits.begin(), alphabet[value % base]);
        value /= base;
    } while (value != 0);
    if (precision >= 0) {
        const size_t places = static_cast<size_t>(std::min(precision, 98));
        if ((flags & kStrfmtFixedPoint) != 0) {
            if (digits.size() > places) {
                digits.insert(digits.size() - places, ".");
            } else {
                digits = "0." + std::string(places - digits.size(), '0') + digits;
            }
        } else if (digits.size() < places) {
            digits.insert(0, places - digits.size(), '0');
        }
    }
    const int64_t fill = int64_t{width} - static_cast<int64_t>(prefix.size() + digits.size());
    if (fill <= 0) {
        return prefix + digits;
    }
    const auto run = static_cast<size_t>(fill);
    if ((flags & kStrfmtZeroFill) != 0) {
        return prefix + std::string(run, '0') + digits;
    }
    if ((flags & kStrfmtLeftJustify) != 0) {
        return prefix + digits + std::string(run, ' ');
    }
    return std::string(run, ' ') + prefix + digits;
}

// What the integer step writes into a narrow writer whose run may write at most limit characters.
std::string WrittenInteger(uint64_t value, int base, int32_t width, int32_t precision, uint32_t flags,
                           uint64_t limit = kStrfmtLimit)
{
    char fixed[512];
    StrfmtWriter writer(StrfmtOutput::Narrow);
    writer.fixedBuffer = fixed;
    writer.fixedCapacity = sizeof fixed;
    writer.limit = limit;
    writer.WriteInteger(value, base, width, precision, flags);
    return writer.fixedBuffer != nullptr ? std::string(fixed, writer.fixedUsed) : std::string("<moved to the heap>");
}

}  // namespace

TEST(StrfmtWriter, WriteIntegerFollowsItsRuleForEveryMixOfFlags)
{
    const uint32_t flagBits[] = {kStrfmtLeftJustify, kStrfmtPlusSign,  kStrfmtSpaceSign, kStrfmtAlternate,
                                 kStrfmtZeroFill,    kStrfmtUpperCase, kStrfmtSigned,    kStrfmtFixedPoint};
    const uint64_t values[] = {
        0, 1, 7, 35, 12345, 0xFFFFFFFFu, 0x100000000u, 0 - 42ull, 1ull << 63, UINT64_MAX, 10000000000000000000ull};
    const int bases[] = {2, 8, 10, 16, 36};
    const int32_t widths[] = {-1, 0, 1, 5, 12, 110};
    const int32_t precisions[] = {-1, 0, 1, 3, 12, 98, 500};
    int mismatches = 0;
    for (uint32_t mix = 0; mix < (1u << std::size(flagBits)); ++mix) {
        uint32_t flags = 0;
        for (size_t bit = 0; bit < std::size(flagBits); ++bit) {
            if ((mix & (1u << bit)) != 0) {
                flags |= flagBits[bit];
            }
        }
        for (uint64_t value : values) {
            for (int base : bases) {
                for (int32_t width : widths) {
                    for (int32_t precision : precisions) {
                        const std::string expected = ExpectedInteger(value, static_cast<unsigned>(base), width,
                                                                     precision, flags);
                        const std::string written = WrittenInteger(value, base, width, precision, flags);
                        if (written != expected && ++mismatches <= 10) {
                            ADD_FAILURE() << "value " << value << " base " << base << " width " << width
                                          << " precision " << precision << " flags 0x" << std::hex << flags << std::dec
                                          << ": \"" << written << "\", expected \"" << expected << "\"";
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Bases outside 2 to 36 write nothing.
    EXPECT_EQ(WrittenInteger(5, 1, 4, -1, 0), "");
    EXPECT_EQ(WrittenInteger(5, 37, 4, -1, 0), "");
}

TEST(StrfmtWriter, WriteIntegerIsCutAtTheLimitWhereverItFalls)
{
    // Fill before, inside and after the number, each with the sign and "0x" in front of the digits.
    const uint32_t signedHex = kStrfmtSigned | kStrfmtPlusSign | kStrfmtAlternate;
    const uint32_t fieldFlags[] = {signedHex, signedHex | kStrfmtZeroFill, signedHex | kStrfmtLeftJustify};
    for (uint32_t flags : fieldFlags) {
        const std::string whole = ExpectedInteger(0xBEEF, 16, 12, 6, flags);
        ASSERT_EQ(whole.size(), 12u);
        for (uint64_t limit = 0; limit <= whole.size(); ++limit) {
            EXPECT_EQ(WrittenInteger(0xBEEF, 16, 12, 6, flags, limit), whole.substr(0, limit))
                << "flags 0x" << std::hex << flags << std::dec << ", limit " << limit;
        }
    }
}

TEST(StringFormat, ArgumentsAreReadWithTheTablesTypes)
{
    // A mix of 32-bit, 64-bit, pointer and "*" arguments: each directive must take exactly its own.
    std::wstring text = StringFormat(L"%d|%Ld|%u|%Lx|%t|%s|%*d|%.*s|%c|%p|%i", -1, int64_t{-2}, 3u,
                                     uint64_t{0x123456789}, uint64_t{5}, L"six", 3, 7, 2, L"eight", L'9',
                                     reinterpret_cast<void*>(0xA), 11);
    // Where arguments are packed by size, as on 32-bit x86, reading one with the wrong width
    // shifts all that follow, so the closing 11 also vouches for the directives before it.
    EXPECT_EQ(text, L"-1|-2|3|123456789|5|six|  7|ei|9|0x000000000000000a|11");
}

TEST(StringFormat, PrecisionBeyondTheDigitBufferIsBounded)
{
    // 98 digits is what the digit buffer holds behind "0."; larger precisions stay there.
    EXPECT_EQ(StringFormat(L"%.500d", 7), Repeat(L'0', 97) + L"7");
    // The value 7 at 98 places is 97 zeros and the 7; with "0." in front that makes 100
    // characters.
    EXPECT_EQ(StringFormat(L"%:.500d", 7), L"0." + Repeat(L'0', 97) + L"7");
    // Asking for exactly 98 gives the same text as asking for 500, which pins the bound from below
    // as well.
    EXPECT_EQ(StringFormat(L"%.98d", 7), Repeat(L'0', 97) + L"7");
}

TEST(StringFormatA, NarrowLoop)
{
    // The text letters swap roles here: "%s" takes narrow text and "%S" wide text. Wide characters
    // are cut to their low byte, so 0x141 becomes 0x41, "A".
    const Case<char> cases[] = {
        {"", StringFormatA("")},
        {"12:34", StringFormatA("%Lu:%Lu", uint64_t{12}, uint64_t{34})},
        {"x.exe:42", StringFormatA("%s:%d", "x.exe", 42)},
        {"A", StringFormatA("%S", L"\u0141")},
        {"<NULL>", StringFormatA("%S", static_cast<const wchar_t*>(nullptr))},
        {"  ab", StringFormatA("%4s", "ab")},
        {"ab  |", StringFormatA("%-4s|", "ab")},
        {"A", StringFormatA("%c", 0x141)},
        {"x", StringFormatA("x%c", 0)},
        {"2024.005", StringFormatA("%s.%.3d", "2024", 5)},
    };
    ExpectCases(cases);
}

TEST(StringFormat, OutputStopsAtTheLimit)
{
    // Counted in characters, not bytes: the wide and the narrow results below stop at the same
    // count.
    const size_t limit = 1048576;
    // Leaves room for three characters, so the six digits of 123456 are cut in the middle to "123"
    // and "tail" is dropped.
    std::wstring big(limit - 3, L'a');
    std::wstring text = StringFormat(L"%s%d%s", big.c_str(), 123456, L"tail");
    ASSERT_EQ(text.size(), limit);
    EXPECT_EQ(text.substr(limit - 3), L"123");

    // Fill clipped at the limit, and nothing of the rest of the format.
    EXPECT_EQ(StringFormat(L"%2000000d", 5), Repeat(L' ', limit));
    // Left-justified, the digit is written before the fill and survives the cut; in the
    // right-justified case above, the fill uses up the whole limit first.
    EXPECT_EQ(StringFormatA("%-2000000d", 5), std::string("5") + std::string(limit - 1, ' '));
    // A width equal to the limit just fits, so the digit is still there as the last character.
    EXPECT_EQ(StringFormat(L"%1048576d", 5), Repeat(L' ', limit - 1) + L"5");
}

TEST(GrowBuffer, GrowsByDoublingAndDetaches)
{
    GrowBuffer buffer;
    ASSERT_TRUE(buffer.Append(L"abc", 3, sizeof(wchar_t)));
    // Capacity and size count elements, not bytes; the element size is passed with each call.
    EXPECT_EQ(buffer.capacity, 16u);
    EXPECT_EQ(buffer.size, 3u);
    // Extend returns the start of the new room for the caller to fill. 3 + 14 = 17 elements exceed
    // 16, so the capacity doubles to 32.
    auto* at = static_cast<wchar_t*>(buffer.Extend(14, sizeof(wchar_t)));
    ASSERT_NE(at, nullptr);
    for (int i = 0; i < 14; ++i) {
        at[i] = L'x';
    }
    EXPECT_EQ(buffer.capacity, 32u);
    // Detaching passes ownership of the zero-terminated block to the caller, who must free it, and
    // leaves the buffer empty.
    wchar_t* text = buffer.DetachW();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), L"abc" + Repeat(L'x', 14));
    std::free(text);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.size, 0u);
}

TEST(GrowBuffer, FailedGrowthLeavesItEmpty)
{
    GrowBuffer buffer;
    ASSERT_TRUE(buffer.Append("abc", 3, 1));
    // 2^62 elements of 2 bytes are 2^63 bytes, which no allocation can satisfy. The "abc" already
    // held is given up too, so a caller can't go on with half a text.
    EXPECT_EQ(buffer.Extend(uint64_t{1} << 62, 2), nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
}

TEST(StrfmtWriter, WideWriterForTheLogDetachesItsText)
{
    StrfmtWriter writer(StrfmtOutput::Wide);
    // A new writer holds no memory yet; the first write brings it.
    EXPECT_EQ(writer.limit, 1048576u);
    EXPECT_EQ(writer.written, 0u);
    EXPECT_EQ(writer.buffer.data, nullptr);
    EXPECT_EQ(writer.fixedBuffer, nullptr);
    Format(writer, L"%S (%s) %s", "2024-03-09 07:08:09.000", L"x.exe:42", L"=== start ===");
    // Without a fixed buffer, all that was written sits in the heap buffer, so both counts agree.
    EXPECT_EQ(writer.written, writer.buffer.size);
    wchar_t* text = writer.buffer.DetachW();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), L"2024-03-09 07:08:09.000 (x.exe:42) === start ===");
    std::free(text);
}

TEST(StrfmtWriter, FixedBufferMovesToTheHeapWhenFull)
{
    wchar_t fixed[8];
    StrfmtWriter writer(StrfmtOutput::Wide);
    // The writer only borrows this array, so it must outlive the writer's use of it. The capacity
    // is in characters and includes the place for the terminator.
    writer.fixedBuffer = fixed;
    writer.fixedCapacity = 8;
    Format(writer, L"%s", L"abcdefg");  // 7 of 8: one stays free for the terminator
    EXPECT_EQ(writer.fixedBuffer, fixed);
    EXPECT_EQ(writer.fixedUsed, 7u);
    // Two more characters on top of 7 don't fit in 8, so the text moves to the heap, the first 7
    // included, and fixedBuffer turns null to mark the move.
    Format(writer, L"%d", 12);
    EXPECT_EQ(writer.fixedBuffer, nullptr);
    wchar_t* text = writer.buffer.DetachW();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), L"abcdefg12");
    std::free(text);
}

TEST(StrfmtWriter, FailedGrowthWritesNothingMoreAndLosesTheText)
{
    StrfmtWriter writer(StrfmtOutput::Wide);
    // A buffer that claims to be full at a size no block can grow beyond.
    writer.buffer.data = std::malloc(16);
    // Size equals capacity, so the very first character forces a growth.
    writer.buffer.capacity = uint64_t{1} << 62;
    writer.buffer.size = uint64_t{1} << 62;
    // Far below the limit, so only the failed growth can be what ends the run.
    writer.written = 0;
    Format(writer, L"abc%d", 5);
    EXPECT_EQ(writer.buffer.data, nullptr);
    EXPECT_EQ(writer.written, writer.limit);  // the run ended
    EXPECT_FALSE(writer.Complete());          // StringFormat answers the empty string
}

TEST(StrfmtWriter, NarrowCallbacksKeepTheLowByte)
{
    StrfmtWriter narrow(StrfmtOutput::Narrow);
    const wchar_t wide[] = {0x141, 0x7A, 0xFF};
    // 0x141 loses its high bits and becomes 0x41; 0x7A and 0xFF fit in a byte and stay as they
    // are.
    NarrowBufferWriteWide(&narrow, wide, 3);
    const char bytes[] = {'\xe9'};
    NarrowBufferWriteNarrow(&narrow, bytes, 1);
    ASSERT_EQ(narrow.buffer.size, 4u);
    EXPECT_EQ(std::string(static_cast<char*>(narrow.buffer.data), 4), std::string("\x41\x7A\xFF\xe9"));

    StrfmtWriter wideWriter(StrfmtOutput::Wide);
    WideBufferWriteNarrow(&wideWriter, bytes, 1);
    ASSERT_EQ(wideWriter.buffer.size, 1u);
    // The byte must widen as unsigned: where char is signed, a plain conversion of 0xE9 would
    // extend the sign and give another character.
    EXPECT_EQ(static_cast<wchar_t*>(wideWriter.buffer.data)[0], L'\u00e9');
}

TEST(StrfmtWriter, NegativePadIsFatal)
{
    // True only in the child process, where Pad is expected to end the run; the parent skips this
    // block and judges the child by its exit code and output.
    if (zarn_test::IsChildCase("pad")) {
        StrfmtWriter writer(StrfmtOutput::Wide);
        writer.Pad(' ', -1);
    }
    zarn_test::ChildResult child = zarn_test::RunChildCase("pad");
    EXPECT_EQ(child.exitCode, kFatalAssertExitCode);
    // The message is matched up to the bracket, number included, so a change to that part of it
    // fails this test.
    EXPECT_NE(child.output.find("assert failed util/string/strfmt:125 ("), std::string::npos) << child.output;
}

TEST(ParseSpec, ReadsFlagsWidthPrecisionAndLength)
{
    auto parse = [](const char* format, int32_t* width, int32_t* precision, char* length, uint32_t* flags,
                    const char** letter) {
        // Holds no arguments, so the formats parsed here must not use "*", which would read from
        // it.
        va_list none{};
        const char* cursor = format;
        bool ok = ParseSpecA(&cursor, width, precision, length, flags, &none);
        *letter = cursor;
        return ok;
    };
    int32_t width = 0;
    int32_t precision = 0;
    char length = 0;
    uint32_t flags = 0;
    const char* letter = nullptr;
    ASSERT_TRUE(parse("%-+ #0:12.34Lx", &width, &precision, &length, &flags, &letter));
    // Six flag characters set six different bits; this checks the combination, not which character
    // owns which bit.
    EXPECT_EQ(flags, 0x01u | 0x02u | 0x04u | 0x08u | 0x10u | 0x80u);
    EXPECT_EQ(width, 12);
    EXPECT_EQ(precision, 34);
    EXPECT_EQ(length, 'L');
    EXPECT_EQ(*letter, 'x');

    // The same variables are reused on purpose of the checks below: 12, 34, 'L' and the flags must
    // all be replaced, with -1 for a missing width and for a point without digits.
    ASSERT_TRUE(parse("%.s", &width, &precision, &length, &flags, &letter));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(precision, -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(*letter, 's');

    // A format that ends before its letter is refused, whether it stops after a flag, a point or a
    // length.
    EXPECT_FALSE(parse("%-", &width, &precision, &length, &flags, &letter));
    EXPECT_FALSE(parse("%5.", &width, &precision, &length, &flags, &letter));
    EXPECT_FALSE(parse("%l", &width, &precision, &length, &flags, &letter));
}

TEST(StringFormat, TextsAroundTheFirstBlockSize)
{
    // The result first forms in a stack block and moves to the heap when it outgrows it.
    for (size_t n : {0u, 1u, 509u, 510u, 511u, 512u, 513u, 1500u}) {
        // The lengths near 512 move the 512th character through the pieces: with 509 it is the
        // "4", with 510 the "y", with 511 the "x", and with 512 the last "w".
        std::wstring head(n, L'w');
        EXPECT_EQ(StringFormat(L"%s%s%d", head.c_str(), L"xy", 42), head + L"xy42") << n;
        std::string narrowHead(n, 'n');
        EXPECT_EQ(StringFormatA("%s%-3d|", narrowHead.c_str(), 7), narrowHead + "7  |") << n;
    }
}
