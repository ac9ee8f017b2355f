// The formatter's dispatcher and the directives beyond the plain text letters: integers and
// pointers, byte blocks, floating point, IPv4/IPv6/socket addresses, URL and percent encoding,
// digests, object texts and bit and byte sizes.

// Winsock for the address directives (inet_ntop, ntohl). <winsock2.h> must come before
// <windows.h>, which the headers below include.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "util/string/strfmt.h"

#include "util/string/SocketAddress.h"
#include "util/string/StringSerializable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cwchar>

// The views start out empty and own no text, so whatever is assigned here must outlive every later
// "Z" directive. WriteByteSize indexes the table through the unitEntry numbers of kByteSizeRows;
// while an entry is empty, the number and its space are written with no unit after them.
constinit std::wstring_view g_sizeUnitTexts[kSizeUnitTextCount];

namespace {

constexpr const char* kSource = "util/string/strfmt";

constexpr char kNullText[] = "<NULL>";
constexpr char kErrorText[] = "<ERROR>";

// "f" computes at most this many fraction digits: a double holds about 17 significant digits,
// and 10^17 still fits the 64-bit fraction number. Digits asked for beyond them are "0".
constexpr int32_t kMaxFloatPrecision = 17;

// The encodings work through a stack piece of this many input bytes (three times as many
// output characters): the whole room could be 3 MiB encoded, more than a host thread's stack.
constexpr int32_t kEncodePiece = 512;

// What was parsed between the percent sign and the letter. A negative precision means that none
// was given, which the steps below tell apart from an explicit 0.
struct DirectiveFields {
    int32_t width;
    int32_t precision;
    char length;
    uint32_t flags;
};

using OwnDirective = void (*)(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args);

// How a row reads its argument.
enum class Argument : uint8_t {
    Int32,    // 32-bit signed, 64-bit with "L"
    UInt32,   // 32-bit unsigned, 64-bit with "L"
    UInt64,   // 64-bit unsigned whatever the length character
    Pointer,  // pointer-sized unsigned
    Own,      // the row's own step reads what it needs
};

// base and addedFlags take effect on rows that end in WriteInteger. A row with Argument::Own must
// have a non-null own, because Directive calls it without a test, and that step adds any extra
// flags itself.
struct DirectiveRow {
    char letter;
    Argument argument;
    uint8_t base;
    uint32_t addedFlags;
    OwnDirective own;
};

void DirectivePercent(StrfmtWriter& writer, const DirectiveFields&, va_list*)
{
    writer.PutNarrow("%", 1);
}

void DirectiveBytes(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    // The pointer is taken before the precision is tested, so that the next directive still reads
    // its own argument when nothing is written here.
    const char* bytes = va_arg(*args, const char*);
    // Without a precision there is no length: nothing is written.
    if (fields.precision < 0) {
        return;
    }
    if (bytes == nullptr) {
        // The precision also cuts the replacement text: with a precision of 3, a null pointer
        // gives "<NU".
        writer.WriteTextA(kNullText, std::min<int32_t>(fields.precision, sizeof kNullText - 1), fields.width,
                          fields.flags);
        return;
    }
    writer.WriteTextA(bytes, fields.precision, fields.width, fields.flags);
}

void DirectiveFloat(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    writer.WriteFloat(va_arg(*args, double), fields.width, fields.precision, fields.flags);
}

void DirectiveIPv4(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    // The address is a number whose most significant byte is the first octet: 0x7F000001 prints as
    // 127.0.0.1.
    writer.WriteIPv4(va_arg(*args, uint32_t), fields.width, fields.precision, fields.flags);
}

void DirectiveIPv6(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    const auto* address = va_arg(*args, const uint8_t*);
    if (address == nullptr) {
        // Unlike in "m", the precision does not shorten "<NULL>" here, while it does cut a real
        // address in WriteIPv6.
        writer.WriteTextA(kNullText, sizeof kNullText - 1, fields.width, fields.flags);
        return;
    }
    uint8_t copy[16];
    std::memcpy(copy, address, sizeof copy);
    writer.WriteIPv6(copy, fields.width, fields.precision, fields.flags);
}

void WriteSocketAddressArgument(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args, uint32_t addedFlags)
{
    const auto* record = va_arg(*args, const SocketAddress*);
    if (record == nullptr) {
        // Filled on the right like the address itself.
        writer.WriteTextA(kNullText, sizeof kNullText - 1, fields.width, fields.flags | kStrfmtLeftJustify);
        return;
    }
    SocketAddress copy;
    // The record is copied bytewise, so the caller's pointer needs no particular alignment, but
    // all 24 bytes must be readable.
    std::memcpy(&copy, record, sizeof copy);
    writer.WriteSocketAddress(copy, fields.width, fields.precision, fields.flags | addedFlags);
}

void DirectiveSocketWithPort(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    WriteSocketAddressArgument(writer, fields, args, kStrfmtWithPort);
}

void DirectiveSocket(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    WriteSocketAddressArgument(writer, fields, args, 0);
}

// The encodings' input: the bytes, or "<NULL>" for a null pointer; the precision as length when
// given, else up to the first 0.
void WriteEncodedArgument(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args, bool everyByte)
{
    // Both encodings share this step and differ in everyByte. The field width is not used. The
    // replacement for a null pointer is encoded like any other input, so the URL form prints it as
    // "%3cNULL%3e".
    const char* bytes = va_arg(*args, const char*);
    int32_t length = 0;
    if (bytes == nullptr) {
        bytes = kNullText;
        length = sizeof kNullText - 1;
        if (fields.precision >= 0) {
            length = std::min(length, fields.precision);
        }
    } else if (fields.precision >= 0) {
        // With a precision the input needs no terminating 0 and may contain zero bytes, but that
        // many bytes must be readable unless the output room is smaller.
        length = fields.precision;
    } else {
        // The length is capped before the cast, since a longer string would otherwise turn into a
        // wrong or negative 32-bit count.
        length = static_cast<int32_t>(std::min<size_t>(std::strlen(bytes), INT32_MAX));
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    if (everyByte) {
        writer.WritePercentEncoded(data, length);
    } else {
        writer.WriteUrlEncoded(data, length);
    }
}

void DirectiveUrlEncoded(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    WriteEncodedArgument(writer, fields, args, false);
}

void DirectivePercentEncoded(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    WriteEncodedArgument(writer, fields, args, true);
}

// A 160-bit digest as five big-endian words of eight hexadecimal digits.
void WriteDigest(StrfmtWriter& writer, va_list* args, uint32_t flags)
{
    // Exactly 20 bytes are read from a non-null pointer; a null pointer writes nothing, not even
    // "<NULL>".
    const auto* bytes = va_arg(*args, const uint8_t*);
    if (bytes == nullptr) {
        return;
    }
    for (int word = 0; word < 5; ++word) {
        const uint8_t* b = bytes + word * 4;
        uint32_t value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        // The precision of 8 keeps the leading zeros of each word; without it the words would run
        // together at varying lengths and the digest could not be read back.
        writer.WriteInteger(value, 16, -1, 8, flags);
    }
}

void DirectiveDigestLower(StrfmtWriter& writer, const DirectiveFields&, va_list* args)
{
    WriteDigest(writer, args, 0);
}

void DirectiveDigestUpper(StrfmtWriter& writer, const DirectiveFields&, va_list* args)
{
    WriteDigest(writer, args, kStrfmtUpperCase);
}

// The object's own text, whole; the directive's width and precision do not apply.
void DirectiveObject(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    // Variable arguments get no derived-to-base conversion, so the caller must pass a pointer
    // already converted to StringSerializable. A ByteVector, for instance, has two bases, and its
    // own address need not be that of its StringSerializable part.
    const auto* object = va_arg(*args, const StringSerializable*);
    if (object == nullptr) {
        return;
    }
    const std::wstring text = object->ToString();
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    writer.WriteTextW(text.data(), length, -1, fields.flags);
}

void DirectiveBitSize(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    // The count is read as 64 bits whatever the length character says, so a caller with a 32-bit
    // count must widen it first. The same holds for "Z".
    writer.WriteBitSize(va_arg(*args, int64_t), fields.width, fields.precision, fields.flags);
}

void DirectiveByteSize(StrfmtWriter& writer, const DirectiveFields& fields, va_list* args)
{
    writer.WriteByteSize(va_arg(*args, int64_t), fields.width, fields.flags);
}

void DirectiveReservedB(StrfmtWriter&, const DirectiveFields&, va_list*)
{
    FatalAssert(kSource, 691);
}

void DirectiveReservedD(StrfmtWriter&, const DirectiveFields&, va_list*)
{
    FatalAssert(kSource, 697);
}

// The order of the rows is free, because kRowOfLetter finds them by letter. Each letter must be
// ASCII, as it indexes a 128-entry table, and must occur once, as a later duplicate would replace
// the earlier row. An integer row needs no function; Directive formats it from base and
// addedFlags.
constexpr DirectiveRow kDirectiveRows[] = {
    {'%', Argument::Own, 0, 0, &DirectivePercent},
    {'d', Argument::Int32, 10, kStrfmtSigned, nullptr},
    {'i', Argument::Int32, 10, kStrfmtSigned, nullptr},
    {'u', Argument::UInt32, 10, 0, nullptr},
    {'x', Argument::UInt32, 16, 0, nullptr},
    {'X', Argument::UInt32, 16, kStrfmtUpperCase, nullptr},
    {'o', Argument::UInt32, 8, 0, nullptr},
    {'b', Argument::UInt32, 2, 0, nullptr},
    {'t', Argument::UInt64, 10, 0, nullptr},
    {'z', Argument::UInt64, 10, 0, nullptr},
    {'p', Argument::Pointer, 16, kStrfmtAlternate, nullptr},
    {'m', Argument::Own, 0, 0, &DirectiveBytes},
    {'f', Argument::Own, 0, 0, &DirectiveFloat},
    {'I', Argument::Own, 0, 0, &DirectiveIPv4},
    {'V', Argument::Own, 0, 0, &DirectiveIPv6},
    {'A', Argument::Own, 0, 0, &DirectiveSocketWithPort},
    {'a', Argument::Own, 0, 0, &DirectiveSocket},
    {'U', Argument::Own, 0, 0, &DirectiveUrlEncoded},
    {'e', Argument::Own, 0, 0, &DirectivePercentEncoded},
    {'h', Argument::Own, 0, 0, &DirectiveDigestLower},
    {'H', Argument::Own, 0, 0, &DirectiveDigestUpper},
    {'O', Argument::Own, 0, 0, &DirectiveObject},
    {'Y', Argument::Own, 0, 0, &DirectiveBitSize},
    {'Z', Argument::Own, 0, 0, &DirectiveByteSize},
    {'B', Argument::Own, 0, 0, &DirectiveReservedB},
    {'D', Argument::Own, 0, 0, &DirectiveReservedD},
};

// Row index + 1 per ASCII letter, 0 for letters that are not directives.
constexpr std::array<uint8_t, 128> kRowOfLetter = [] {
    // The index is built at compile time. The stored number is one more than the row, so the
    // zero-filled entries can mean "no directive": '%' in row 0 is stored as 1, 'd' in row 1 as 2.
    std::array<uint8_t, 128> index{};
    for (size_t i = 0; i < std::size(kDirectiveRows); ++i) {
        index[static_cast<unsigned char>(kDirectiveRows[i].letter)] = static_cast<uint8_t>(i + 1);
    }
    return index;
}();

// Indexed by the number of fraction digits, 0 to kMaxFloatPrecision, so raising that limit needs
// more entries here.
constexpr uint64_t kPowersOfTen[kMaxFloatPrecision + 1] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
};

// "Y": the unit by the bit count.
struct BitSizeRow {
    // The upper limit is exclusive: WriteBitSize takes the first row whose limit lies above the
    // bit count, so the rows must be in ascending order.
    double below;  // bits
    double scale;  // bits to the unit
    const wchar_t* unit;
    int32_t defaultPrecision;
};

constexpr double kKi = 1024.0;
constexpr double kMi = kKi * kKi;
constexpr double kGi = kMi * kKi;

// One unit may span two rows that differ in default precision: from 1 up to 10 Mb one fraction
// digit is shown, from there up to 1 Gb none. The infinite limit of the last row takes every
// larger finite count.
constexpr BitSizeRow kBitSizeRows[] = {
    {kMi, 1.0 / kKi, L"Kb", 0},      {10 * kMi, 1.0 / kMi, L"Mb", 1}, {kGi, 1.0 / kMi, L"Mb", 0},
    {10 * kGi, 1.0 / kGi, L"Gb", 2}, {HUGE_VAL, 1.0 / kGi, L"Gb", 1},
};

// "Z": the unit by the count of hundredths of bytes.
struct ByteSizeRow {
    // The limit is in hundredths of bytes. The shift turns hundredths of bytes into hundredths of
    // the unit, so two decimals survive without floating point.
    int64_t below;
    int shift;
    int unitEntry;  // index into g_sizeUnitTexts
};

// The factor 100 in the limits matches the scaled count: 100 << 20 stands for 1 MiB. Counts below
// that, even a few bytes, are shown in units of 1024 bytes. The limits must ascend, and the last
// row must keep shift 60, because HundredthsOfExbibytes supplies its value for the largest counts.
constexpr ByteSizeRow kByteSizeRows[] = {
    {100ll << 20, 10, 3}, {100ll << 30, 20, 4}, {100ll << 40, 30, 2},
    {100ll << 50, 40, 6}, {1ll << 62, 50, 5},   {INT64_MAX, 60, 1},
};

// floor(v * 100 / 2^60) for a non-negative v whose v * 100 leaves 64 bits.
int64_t HundredthsOfExbibytes(int64_t v)
{
    // v is split at bit 30 so that neither product overflows: high is below 2^33 and low below
    // 2^30. The carry from the low part is added before the final shift. For v = 2^60, high is
    // 2^30 and low is 0, which gives 100, that is 1.00 unit.
    uint64_t high = static_cast<uint64_t>(v) >> 30;
    uint64_t low = static_cast<uint64_t>(v) & ((1ull << 30) - 1);
    return static_cast<int64_t>((high * 100 + ((low * 100) >> 30)) >> 30);
}

}  // namespace

// Looks the letter up, takes its argument from args and writes it. Integer and pointer rows are
// widened to one 64-bit value and end in WriteInteger; Own rows read and write everything in their
// function. An unknown letter answers false with no argument taken, so args still stands where it
// did. args is a pointer because the caller must see how far the reading went.
bool StrfmtWriter::Directive(wchar_t letter, int32_t width, int32_t precision, char length, uint32_t flags,
                             va_list* args)
{
    // The range test must come first: a wide letter can lie far beyond the 128 entries.
    if (letter >= kRowOfLetter.size() || kRowOfLetter[letter] == 0) {
        return false;
    }
    const DirectiveRow& row = kDirectiveRows[kRowOfLetter[letter] - 1];
    const bool wide = length == 'L';
    uint64_t value = 0;
    switch (row.argument) {
    case Argument::Int32:
        // A 32-bit argument is sign-extended before it becomes unsigned, so -1 arrives as 64 one
        // bits and the row's kStrfmtSigned flag lets WriteInteger see the negative number.
        value = wide ? static_cast<uint64_t>(va_arg(*args, int64_t))
                     : static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args, int32_t)));
        break;
    case Argument::UInt32:
        value = wide ? va_arg(*args, uint64_t) : va_arg(*args, uint32_t);
        break;
    case Argument::UInt64:
        value = va_arg(*args, uint64_t);
        break;
    case Argument::Pointer:
        value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
        // Without a precision, 16 digits are asked for, also on builds with 32-bit pointers; an
        // explicit precision is kept.
        if (precision < 0) {
            precision = 16;
        }
        break;
    case Argument::Own:
        row.own(*this, DirectiveFields{width, precision, length, flags}, args);
        return true;
    }
    WriteInteger(value, row.base, width, precision, flags | row.addedFlags);
    return true;
}

// Pads with spaces on the right up to width, measured from the value that written had at the
// field's start. With 9 characters written and a width of 12 it adds 3; a width that is negative
// or already reached adds nothing. Writers that compose a field from several pieces call it last.
void StrfmtWriter::FillFieldTo(uint64_t fieldStart, int32_t width)
{
    int64_t used = static_cast<int64_t>(written - fieldStart);
    if (width > used) {
        Pad(' ', static_cast<int32_t>(width - used));
    }
}

// Writes the sign, the whole part and the fraction as separate integers, then fills the field.
// Without a precision there are 6 fraction digits. The zero-fill and left-justify flags are not
// looked at.
void StrfmtWriter::WriteFloat(double value, int32_t width, int32_t precision, uint32_t flags)
{
    const uint64_t fieldStart = written;
    const int32_t digits = precision < 0 ? 6 : std::min(precision, kMaxFloatPrecision);
    // The sign bit is read instead of comparing with zero, so negative zero keeps its minus sign.
    const bool negative = std::signbit(value);
    char sign = 0;
    if (negative) {
        sign = '-';
    } else if ((flags & kStrfmtPlusSign) != 0) {
        sign = '+';
    } else if ((flags & kStrfmtSpaceSign) != 0) {
        sign = ' ';
    }
    const double magnitude = std::fabs(value);
    // Values without a 64-bit integer part get a defined text instead of digits.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    // These values must be caught before the cast to uint64_t below, which is undefined for them.
    // Infinity keeps its sign, while "nan" and "<ERROR>" are written without one.
    const char* special = nullptr;
    if (std::isnan(value)) {
        special = "nan";
        sign = 0;
    } else if (std::isinf(value)) {
        special = "inf";
    } else if (magnitude >= kTwoTo64) {
        special = kErrorText;
        sign = 0;
    }
    if (sign != 0) {
        PutNarrow(&sign, 1);
    }
    if (special != nullptr) {
        PutNarrow(special, static_cast<int64_t>(std::strlen(special)));
        FillFieldTo(fieldStart, width);
        return;
    }

    // The cast drops the fraction. With zero digits no rounding follows, so 2.9 is written with
    // the whole part 2.
    auto whole = static_cast<uint64_t>(magnitude);
    uint64_t fraction = 0;
    if (digits > 0) {
        // Rounded half up at the last digit; a carry goes into the whole part, so the fraction
        // always has exactly `digits` digits (0.96 with one digit is 1.0).
        double scaled = (magnitude - static_cast<double>(whole)) * static_cast<double>(kPowersOfTen[digits]) + 0.5;
        // For 3.14159 with two digits, scaled is about 14.66 and the fraction becomes 14.
        fraction = static_cast<uint64_t>(scaled);
        if (fraction >= kPowersOfTen[digits]) {
            fraction -= kPowersOfTen[digits];
            // This cannot overflow: a double large enough to come near the 64-bit limit has no
            // fractional part, so it never carries.
            whole += 1;
        }
    }
    WriteInteger(whole, 10, -1, -1, 0);
    // With zero digits the point still stands ("5.") unless kStrfmtCompactFraction is set, as
    // WriteBitSize does.
    if (digits > 0 || (flags & kStrfmtCompactFraction) == 0) {
        PutNarrow(".", 1);
    }
    if (digits > 0) {
        // Passing digits as the precision restores leading zeros: 1.05 with two digits has the
        // fraction 5 and must read "05".
        WriteInteger(fraction, 10, -1, digits, 0);
    }
    // A precision of 20 gives 17 computed digits and 3 zeros. A missing precision is negative and
    // adds none.
    if (precision > digits) {
        Pad('0', precision - digits);
    }
    // The fill is always on the right.
    FillFieldTo(fieldStart, width);
}

// The width has two meanings. Normally it is the width of the whole text, filled on the right.
// With zero fill and no left-justify it is the width of each octet, and the whole text gets no
// fill. With both flags and a width other than 0, each octet gets width 3 and the whole text is
// filled up to width.
void StrfmtWriter::WriteIPv4(uint32_t address, int32_t width, int32_t precision, uint32_t flags)
{
    const uint64_t fieldStart = written;
    const bool zeroFill = (flags & kStrfmtZeroFill) != 0;
    const bool leftJustify = (flags & kStrfmtLeftJustify) != 0;
    int32_t octetWidth = 0;
    bool fillAfter = true;
    if (zeroFill && (!leftJustify || width == 0)) {
        octetWidth = width;
        fillAfter = false;
    } else if (zeroFill) {
        octetWidth = 3;
    }
    // Octets receive no flag but zero fill, so a plus sign or left-justify on the directive does
    // not reach the single numbers.
    const uint32_t octetFlags = zeroFill ? kStrfmtZeroFill : 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) {
            PutNarrow(".", 1);
        }
        WriteInteger((address >> shift) & 255, 10, octetWidth, precision, octetFlags);
    }
    if (fillAfter) {
        FillFieldTo(fieldStart, width);
    }
}

namespace {

// The text of an IPv6 address; "<ERROR>" when inet_ntop fails or the text does not fit.
const char* IPv6Text(const uint8_t* address, char (&text)[40])
{
    // The result points either into text or to the constant "<ERROR>", so the caller must print
    // what is returned, not its own buffer, and keep that buffer alive until then. The 40
    // characters hold eight groups of four digits, seven colons and the terminator.
    uint8_t copy[16];
    std::memcpy(copy, address, sizeof copy);
    if (inet_ntop(AF_INET6, copy, text, sizeof text) == nullptr) {
        return kErrorText;
    }
    return text;
}

// Here the precision is a maximum number of characters; a negative one keeps the whole text.
int32_t CutToPrecision(const char* text, int32_t precision)
{
    auto length = static_cast<int32_t>(std::strlen(text));
    return precision >= 0 ? std::min(length, precision) : length;
}

}  // namespace

void StrfmtWriter::WriteIPv6(const uint8_t* address, int32_t width, int32_t precision, uint32_t flags)
{
    char buffer[40];
    const char* text = IPv6Text(address, buffer);
    WriteTextA(text, CutToPrecision(text, precision), width, flags);
}

// Writes address and optional port as one field. Every piece is written with width 0 and the fill
// is added once at the end, so the width covers brackets, colon and port too. The same precision
// goes to the address and to the port number.
void StrfmtWriter::WriteSocketAddress(const SocketAddress& record, int32_t width, int32_t precision, uint32_t flags)
{
    const uint64_t fieldStart = written;
    SocketAddress copy = record;
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An address with the prefix ::ffff:0:0/96 is printed as IPv4 whatever its family says. This
    // works because both forms keep the IPv4 address in the last four bytes.
    if (std::memcmp(copy.address, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        copy.family = AF_INET;
    }
    const bool withPort = (flags & kStrfmtWithPort) != 0;
    const uint32_t innerFlags = flags & ~kStrfmtWithPort;
    if (copy.family == AF_INET) {
        uint32_t networkOrder = 0;
        std::memcpy(&networkOrder, copy.address + 12, sizeof networkOrder);
        // WriteIPv4 wants the first octet in the top byte, hence ntohl: the bytes 192, 168, 0, 1
        // become 0xC0A80001.
        WriteIPv4(ntohl(networkOrder), 0, precision, innerFlags);
    } else {
        if (withPort) {
            // The brackets separate the colons of the address from the one before the port, as in
            // "[::1]:80". The precision cuts the address text, not the brackets.
            PutNarrow("[", 1);
        }
        char buffer[40];
        const char* text = IPv6Text(copy.address, buffer);
        WriteTextA(text, CutToPrecision(text, precision), 0, innerFlags);
        if (withPort) {
            PutNarrow("]", 1);
        }
    }
    if (withPort) {
        PutNarrow(":", 1);
        WriteInteger(copy.port, 10, 0, precision, innerFlags);
    }
    FillFieldTo(fieldStart, width);
}

// Encodes piece by piece through a fixed stack buffer. everyByte escapes all input; otherwise
// letters, digits and - . / _ ~ stay as they are, so a path keeps its slashes, while a space
// becomes "%20". assertLine is the number handed to FatalAssert, which tells the two callers
// apart.
void StrfmtWriter::WriteEncoded(const uint8_t* bytes, int32_t length, bool everyByte, int assertLine)
{
    if (length == 0) {
        return;
    }
    // Each input byte yields at least one character, so input beyond the remaining room could
    // never be shown. The cut also keeps the size test below from failing on long input that does
    // not fit anyway.
    length = std::min(length, Room());
    // The encoded size must be a valid 32-bit count.
    if (length < 0 || static_cast<int64_t>(length) * 3 > INT32_MAX) {
        FatalAssert(kSource, assertLine);
    }
    // Reached with 0 when the output has no room left.
    if (length == 0) {
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char piece[kEncodePiece * 3];
    // Escapes can fill the output before the input ends, so written is checked before each piece
    // and the remaining input is skipped.
    for (int32_t start = 0; start < length && written < limit; start += kEncodePiece) {
        const int32_t end = std::min(length, start + kEncodePiece);
        int32_t n = 0;
        for (int32_t i = start; i < end; ++i) {
            const uint8_t byte = bytes[i];
            const bool plain = !everyByte && ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                              (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                              byte == '/' || byte == '_' || byte == '~');
            if (plain) {
                piece[n++] = static_cast<char>(byte);
            } else {
                piece[n++] = '%';
                piece[n++] = kHex[byte >> 4];
                piece[n++] = kHex[byte & 15];
            }
        }
        PutNarrow(piece, n);
    }
}

void StrfmtWriter::WriteUrlEncoded(const uint8_t* bytes, int32_t length)
{
    WriteEncoded(bytes, length, false, 490);
}

void StrfmtWriter::WritePercentEncoded(const uint8_t* bytes, int32_t length)
{
    WriteEncoded(bytes, length, true, 519);
}

// Takes bytes and shows bits. 1,000,000 bytes are 8,000,000 bits, which is below 10 * kMi, so the
// second row gives 7.63 and, with its one default digit, "7.6 Mb". A given precision replaces the
// row's default.
void StrfmtWriter::WriteBitSize(int64_t byteCount, int32_t width, int32_t precision, uint32_t flags)
{
    const uint64_t fieldStart = written;
    // The bit count in double precision: exact below 2^53 bits, and free of 64-bit overflow for
    // every byte count.
    const double bits = static_cast<double>(byteCount) * 8.0;
    const BitSizeRow* row = &kBitSizeRows[0];
    for (const BitSizeRow& candidate : kBitSizeRows) {
        row = &candidate;
        if (bits < candidate.below) {
            break;
        }
    }
    // Width -1 leaves the number unpadded, since the field is filled after the unit. The compact
    // flag avoids a bare point: 8192 bytes print as "64 Kb".
    WriteFloat(bits * row->scale, -1, precision >= 0 ? precision : row->defaultPrecision,
               flags | kStrfmtCompactFraction);
    PutNarrow(" ", 1);
    PutWide(row->unit, static_cast<int64_t>(std::wcslen(row->unit)));
    FillFieldTo(fieldStart, width);
}

// Works in integers. 1536 bytes are 153600 hundredths; the first row shifts them by 10 to 150,
// printed as 1.5, or as 1.50 with the alternate flag. Digits beyond those shown are cut off, not
// rounded.
void StrfmtWriter::WriteByteSize(int64_t byteCount, int32_t width, uint32_t flags)
{
    const uint64_t fieldStart = written;
    // Hundredths of a byte; counts whose hundredths leave 64 bits are taken in the largest unit,
    // computed without the overflow.
    const bool beyond = byteCount > INT64_MAX / 100;
    // INT64_MAX is below no limit in the table, so the loop ends on the last row, the one whose
    // unit HundredthsOfExbibytes computes.
    const int64_t hundredths = beyond ? INT64_MAX : static_cast<int64_t>(static_cast<uint64_t>(byteCount) * 100);
    const ByteSizeRow* row = &kByteSizeRows[0];
    for (const ByteSizeRow& candidate : kByteSizeRows) {
        row = &candidate;
        if (hundredths < candidate.below) {
            break;
        }
    }
    const auto s = static_cast<int32_t>(beyond ? HundredthsOfExbibytes(byteCount) : hundredths >> row->shift);
    // The alternate flag has done its work by choosing the number form here and must not reach
    // WriteInteger, where "p" uses it for something else. Fixed point is cleared so that each
    // branch decides on it.
    const uint32_t numberFlags = (flags & ~(kStrfmtAlternate | kStrfmtFixedPoint)) | kStrfmtSigned;
    const auto asValue = [](int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
    // In fixed point the last precision digits of the value are the fraction, so s / 10 with
    // precision 1 shows tenths. The alternate form aims at three significant digits: s = 12345
    // gives 123, 1234 gives 12.3 and 150 gives 1.50. Zero is 0.0 in both forms.
    if ((flags & kStrfmtAlternate) == 0 || s == 0) {
        WriteInteger(asValue(s / 10), 10, -1, 1, numberFlags | kStrfmtFixedPoint);
    } else if (s >= 10000) {
        WriteInteger(asValue(s / 100), 10, -1, -1, numberFlags);
    } else if (s >= 1000) {
        WriteInteger(asValue(s / 10), 10, -1, 1, numberFlags | kStrfmtFixedPoint);
    } else {
        WriteInteger(asValue(s), 10, -1, 2, numberFlags | kStrfmtFixedPoint);
    }
    PutNarrow(" ", 1);
    const std::wstring_view unit = g_sizeUnitTexts[row->unitEntry];
    PutWide(unit.data(), static_cast<int64_t>(unit.size()));
    FillFieldTo(fieldStart, width);
}
