#include "util/string/strfmt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr const char* kSource = "util/string/strfmt";

// Fill runs are written in pieces of this size: a run can be as long as the whole room
// (1,048,576 characters), far more than the stack of a host thread should give up.
constexpr int32_t kFillPiece = 256;

// The digit text of an integer: at most 64 binary digits, or a fraction of up to
// kMaxIntegerPrecision digits behind "0.".
constexpr int32_t kDigitBufferSize = 100;
// The two characters held back are the "0." that a pure fraction puts in front of its digits, so
// 98 digits fill the 100 exactly.
constexpr int32_t kMaxIntegerPrecision = kDigitBufferSize - 2;
// Room in front of the digit text for the sign and "0x".
constexpr int32_t kPrefixRoom = 3;

// Elements of the stack buffer that StringFormat and StringFormatA format into first.
constexpr uint64_t kFirstBufferSize = 512;

// Indexed by digit value 0 to 35, which is why WriteInteger must refuse bases above 36 before any
// digit is written.
constexpr char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Where a callback stores n elements: the fixed buffer while it has room (one element always
// stays free for the terminator), else the end of the growable buffer. Null after a failed growth.
void* Destination(StrfmtWriter* writer, int32_t n, size_t elementSize)
{
    // Null here means nothing to store, not a failure: FailGrowth is not called and the run goes
    // on.
    if (n <= 0) {
        return nullptr;
    }
    if (writer->fixedBuffer != nullptr) {
        // The strict comparison keeps the terminator's element free. With capacity 512 and 500 in
        // use, 11 more fit (511 < 512), while 12 more cause the move to the heap.
        if (writer->fixedUsed + static_cast<uint64_t>(n) < writer->fixedCapacity) {
            void* at = static_cast<char*>(writer->fixedBuffer) + writer->fixedUsed * elementSize;
            writer->fixedUsed += static_cast<uint64_t>(n);
            return at;
        }
        // The first write that does not fit moves the content to the heap for good.
        void* fixed = writer->fixedBuffer;
        // Cleared before the copy because Complete and TakeText tell by this pointer which storage
        // holds the text. The local copy still reaches the old content.
        writer->fixedBuffer = nullptr;
        std::free(writer->buffer.data);
        writer->buffer.data = nullptr;
        writer->buffer.capacity = 0;
        writer->buffer.size = 0;
        // The whole prefix is copied, so from here on buffer.size alone accounts for everything
        // written. With nothing used yet, Append succeeds without allocating.
        if (!writer->buffer.Append(fixed, writer->fixedUsed, elementSize)) {
            writer->FailGrowth();
            return nullptr;
        }
    }
    // Reached either just after the move or on a later write of a run that already lives on the
    // heap.
    void* at = writer->buffer.Extend(static_cast<uint64_t>(n), elementSize);
    if (at == nullptr) {
        writer->FailGrowth();
    }
    return at;
}

// Digits of value in base, backwards from end; returns where they begin. The common bases get
// constant divisors or shifts; values below 2^32 use 32-bit division, much cheaper on x86.
template <unsigned Base, typename Unsigned>
char* WriteDigitsIn(char* end, Unsigned value, const char* alphabet)
{
    // Testing after the first digit makes the value 0 come out as "0" instead of an empty text.
    do {
        *--end = alphabet[value % Base];
        value /= Base;
    } while (value != 0);
    return end;
}

// The divisor is a run-time value here, so this is kept for bases without a case in WriteDigitsOf.
template <typename Unsigned>
char* WriteDigitsGeneric(char* end, Unsigned value, Unsigned base, const char* alphabet)
{
    do {
        *--end = alphabet[value % base];
        value /= base;
    } while (value != 0);
    return end;
}

template <typename Unsigned>
char* WriteDigitsOf(char* end, Unsigned value, unsigned base, const char* alphabet)
{
    switch (base) {
    case 10:
        return WriteDigitsIn<10>(end, value, alphabet);
    case 16:
        return WriteDigitsIn<16>(end, value, alphabet);
    case 8:
        return WriteDigitsIn<8>(end, value, alphabet);
    case 2:
        return WriteDigitsIn<2>(end, value, alphabet);
    default:
        return WriteDigitsGeneric<Unsigned>(end, value, static_cast<Unsigned>(base), alphabet);
    }
}

// Chooses the cheapest arithmetic for the value. All paths write backwards from end and return the
// first digit, so the caller gets the length as end minus the result.
char* WriteDigits(char* end, uint64_t value, unsigned base, const char* alphabet)
{
    if (value > 0xFFFFFFFFu && base == 10) {
        // At most two 64-bit divisions (a library call on x86); the nine-digit groups below them
        // are written with 32-bit arithmetic.
        constexpr uint32_t kGroup = 1000000000;
        // Each pass splits off the lowest nine digits. For 5000000000 the group is 0 and value
        // becomes 5: nine zeros are written, then the final call puts "5" in front.
        while (value > 0xFFFFFFFFu) {
            auto group = static_cast<uint32_t>(value % kGroup);
            value /= kGroup;
            // Exactly nine rounds, even once group has reached 0, because zeros inside the number
            // must be kept.
            for (int i = 0; i < 9; ++i) {
                *--end = alphabet[group % 10];
                group /= 10;
            }
        }
        return WriteDigitsOf(end, static_cast<uint32_t>(value), base, alphabet);
    }
    if (value <= 0xFFFFFFFFu) {
        return WriteDigitsOf(end, static_cast<uint32_t>(value), base, alphabet);
    }
    // Only values above 32 bits in a base other than 10 arrive here and need 64-bit arithmetic
    // throughout.
    return WriteDigitsOf(end, value, base, alphabet);
}

// The sign character of a signed integer ("-", "+" or " "; 0 for none). A negative value is
// replaced by its magnitude.
char TakeSign(uint64_t& value, uint32_t flags)
{
    if ((flags & kStrfmtSigned) == 0) {
        return 0;
    }
    if (static_cast<int64_t>(value) < 0) {
        value = 0 - value;
        return '-';
    }
    if ((flags & kStrfmtPlusSign) != 0) {
        return '+';
    }
    if ((flags & kStrfmtSpaceSign) != 0) {
        return ' ';
    }
    return 0;
}

// "0" digits in front of the digit text that begins at begin and ends at end, until it holds at
// least count digits; returns where it begins now.
char* PadToDigitCount(char* begin, const char* end, int32_t count)
{
    while (end - begin < count) {
        *--begin = '0';
    }
    return begin;
}

// The last `places` digits become a fraction: "." goes in before them, or, when there are no more
// digits than places, zeros up to places digits and then "0." go in front.
char* PlaceFixedPoint(char* begin, const char* end, int32_t places)
{
    const auto digitCount = static_cast<int32_t>(end - begin);
    if (digitCount > places) {
        const int32_t whole = digitCount - places;
        std::memmove(begin - 1, begin, static_cast<size_t>(whole));
        --begin;
        begin[whole] = '.';
        return begin;
    }
    begin = PadToDigitCount(begin, end, places);
    *--begin = '.';
    *--begin = '0';
    return begin;
}

// The number without its sign and "0x", written backwards to end: the digits, then the minimum
// digit count of the precision or, with fixed point, the fraction. Returns where it begins.
char* WriteNumberText(char* end, uint64_t value, int base, int32_t precision, uint32_t flags)
{
    const char* alphabet = (flags & kStrfmtUpperCase) != 0 ? kUpperDigits : kLowerDigits;
    char* begin = WriteDigits(end, value, static_cast<unsigned>(base), alphabet);
    // Precisions beyond the digit buffer are bounded to what it holds.
    const int32_t places = std::min(precision, kMaxIntegerPrecision);
    if ((flags & kStrfmtFixedPoint) != 0 && places >= 0) {
        return PlaceFixedPoint(begin, end, places);
    }
    // Without a precision the fixed-point flag has nothing to place: the plain number.
    return PadToDigitCount(begin, end, places);
}

// The sign and "0x" in front of the number; returns where the whole text begins.
char* PrependPrefix(char* number, char sign, bool alternate)
{
    if (alternate) {
        *--number = 'x';
        *--number = '0';
    }
    if (sign != 0) {
        *--number = sign;
    }
    return number;
}

// The integer text (the sign and "0x", then the number, which ends at end) with its fill: spaces
// before or after it, or zeros between the sign and "0x" and the number. Local to this file, not a
// member, so that it folds into WriteInteger: no call of its own per integer.
void WriteIntegerField(StrfmtWriter& writer, const char* text, const char* number, const char* end, int64_t fill,
                       uint32_t flags)
{
    if (fill <= 0) {
        writer.PutNarrow(text, end - text);
        return;
    }
    // A positive fill is less than the width, so it fits 32 bits.
    const auto run = static_cast<int32_t>(fill);
    if ((flags & kStrfmtZeroFill) != 0) {
        // Zero fill wins over left-justify.
        writer.PutNarrow(text, number - text);
        writer.Pad('0', run);
        writer.PutNarrow(number, end - number);
    } else if ((flags & kStrfmtLeftJustify) != 0) {
        writer.PutNarrow(text, end - text);
        writer.Pad(' ', run);
    } else {
        writer.Pad(' ', run);
        writer.PutNarrow(text, end - text);
    }
}

template <typename Char>
int32_t TextLength(const Char* text, int32_t precision)
{
    if (precision >= 0) {
        // No character beyond the precision is read: the text need not be terminated.
        int32_t n = 0;
        // The precision is tested before the character is read; swapping the two would read one
        // element past an unterminated text.
        while (n < precision && text[n] != 0) {
            ++n;
        }
        return n;
    }
    // Without a precision the text must end in a 0. The length is capped because the writer's
    // methods take an int32_t.
    size_t n = std::char_traits<Char>::length(text);
    return static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()));
}

// The text a "s"/"S" argument stands for: itself, or "<NULL>"/"<ERROR>" for pointers that
// cannot be text.
template <typename Char>
const Char* TextArgument(const void* pointer)
{
    static constexpr Char kNull[] = {'<', 'N', 'U', 'L', 'L', '>', 0};
    static constexpr Char kError[] = {'<', 'E', 'R', 'R', 'O', 'R', '>', 0};
    if (pointer == nullptr) {
        return kNull;
    }
    // Small integers passed where a text was expected land in this range and are shown as
    // "<ERROR>" without being dereferenced.
    if (reinterpret_cast<uintptr_t>(pointer) < 0x10000) {
        return kError;
    }
    return static_cast<const Char*>(pointer);
}

void WriteText(StrfmtWriter& writer, const char* text, int32_t length, int32_t width, uint32_t flags)
{
    writer.WriteTextA(text, length, width, flags);
}

void WriteText(StrfmtWriter& writer, const wchar_t* text, int32_t length, int32_t width, uint32_t flags)
{
    writer.WriteTextW(text, length, width, flags);
}

// The substitute texts go through the same precision and width as a real one: a null pointer under
// "%.3s" prints "<NU".
template <typename Char>
void WriteTextArgument(StrfmtWriter& writer, const void* pointer, int32_t width, int32_t precision, uint32_t flags)
{
    const Char* text = TextArgument<Char>(pointer);
    WriteText(writer, text, TextLength(text, precision), width, flags);
}

struct FlagCharacter {
    char character;
    uint32_t flag;
};

constexpr FlagCharacter kFlagCharacters[] = {
    {'-', kStrfmtLeftJustify}, {'+', kStrfmtPlusSign}, {' ', kStrfmtSpaceSign},
    {'#', kStrfmtAlternate},   {'0', kStrfmtZeroFill}, {':', kStrfmtFixedPoint},
};

// Answers 0 for a character that is no flag, which ends the flag loop in ParseSpec. The comparison
// uses the full value, so a wide character whose low byte happens to match is not taken for a
// flag.
uint32_t FlagOf(unsigned character)
{
    for (const FlagCharacter& row : kFlagCharacters) {
        if (static_cast<unsigned char>(row.character) == character) {
            return row.flag;
        }
    }
    return 0;
}

bool IsDigit(unsigned character)
{
    return character >= '0' && character <= '9';
}

// Decimal digits accumulated in 32-bit arithmetic (wrapping, like the width field's type).
template <typename Char>
int32_t ReadNumber(const Char*& p)
{
    uint32_t value = 0;
    while (IsDigit(static_cast<unsigned>(*p))) {
        // Unsigned arithmetic keeps an overlong number defined: "4294967301" wraps to 5.
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    return static_cast<int32_t>(value);
}

// Reads the parts strictly in grammar order, each optional. For "%-8.3Ld" it yields the
// left-justify flag, width 8, precision 3, length 'L', and leaves the cursor on "d". Taking "*"
// values advances the caller's argument list, so they must precede the directive's own argument.
template <typename Char>
bool ParseSpec(const Char** cursor, int32_t* width, int32_t* precision, char* length, uint32_t* flags, va_list* args)
{
    const Char* p = *cursor;
    if (*p == '%') {
        ++p;
    }
    uint32_t f = 0;
    // Flags may come in any order and repeat. A leading "0" is consumed here, so "%05d" means zero
    // fill with width 5.
    for (;;) {
        uint32_t flag = FlagOf(static_cast<unsigned>(*p));
        if (*p == 0 || flag == 0) {
            break;
        }
        f |= flag;
        ++p;
    }

    // -1 stands for no width; the text and integer writers then compute a negative fill and add
    // none.
    int32_t w = -1;
    if (*p == '*') {
        int32_t value = va_arg(*args, int32_t);
        if (value < 0) {
            f |= kStrfmtLeftJustify;
            // Negated as unsigned, because negating the smallest int32_t as signed would overflow.
            // A "*" argument of -8 becomes width 8, left-justified.
            w = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
        } else {
            w = value;
        }
        ++p;
    } else if (IsDigit(static_cast<unsigned>(*p))) {
        w = ReadNumber(p);
    }

    // -1 stands for no precision and also remains after a "." with neither digits nor "*". A "*"
    // argument of 0 or less gives 0 instead.
    int32_t prec = -1;
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            int32_t value = va_arg(*args, int32_t);
            prec = value <= 0 ? 0 : value;
            ++p;
        } else if (IsDigit(static_cast<unsigned>(*p))) {
            prec = ReadNumber(p);
        }
    }

    char len = 0;
    if (*p == 'L' || *p == 'l') {
        len = static_cast<char>(*p);
        ++p;
    }

    *cursor = p;
    // The format ended inside the directive. The cursor has moved to the terminator, but the other
    // results stay untouched; "*" arguments already read stay consumed.
    if (*p == 0) {
        return false;
    }
    *width = w;
    *precision = prec;
    *length = len;
    *flags = f;
    return true;
}

// The overloads let the templated loop send plain runs to the method of its own character width,
// chosen at compile time.
void PutOwn(StrfmtWriter& writer, const char* text, int64_t count)
{
    writer.PutNarrow(text, count);
}

void PutOwn(StrfmtWriter& writer, const wchar_t* text, int64_t count)
{
    writer.PutWide(text, count);
}

// Char is the format's own width and the one "s" and "c" use; OtherChar is what "S" reads. The
// loop ends at the format's terminator, at an unfinished directive, or when the limit is reached.
template <typename Char, typename OtherChar>
void RunDirectives(StrfmtWriter& writer, const Char* format, va_list* args)
{
    const Char* p = format;
    for (;;) {
        // Checked before each run, so after the limit or a failed growth no further directive is
        // parsed and no further argument is read.
        if (writer.written >= writer.limit) {
            return;
        }
        const Char* run = p;
        while (*p != 0 && *p != '%') {
            ++p;
        }
        if (p != run) {
            PutOwn(writer, run, p - run);
        }
        if (*p == 0) {
            return;
        }
        int32_t width = -1;
        int32_t precision = -1;
        char length = 0;
        uint32_t flags = 0;
        if (!ParseSpec(&p, &width, &precision, &length, &flags, args)) {
            return;
        }
        // Going through the unsigned type stops a narrow character from sign-extending: byte 0xE9
        // becomes 0x00E9, not 0xFFE9.
        wchar_t letter = static_cast<wchar_t>(static_cast<std::make_unsigned_t<Char>>(*p));
        ++p;
        // False promises that no argument was taken, which is what allows the cases below to read
        // theirs from the same list.
        if (writer.Directive(letter, width, precision, length, flags, args)) {
            continue;
        }
        switch (letter) {
        case L'c': {
            // The character in the loop's own width: the low 8 or 16 bits of the integer.
            Char character = static_cast<Char>(va_arg(*args, int));
            // The length is given as 1 instead of being measured, so a character of value 0 is
            // written and counted too; TakeText later cuts the text there.
            WriteText(writer, &character, 1, width, flags);
            break;
        }
        case L's':
            WriteTextArgument<Char>(writer, va_arg(*args, const void*), width, precision, flags);
            break;
        case L'S':
            WriteTextArgument<OtherChar>(writer, va_arg(*args, const void*), width, precision, flags);
            break;
        default:
            // Not a directive: nothing is written and no argument is taken.
            break;
        }
    }
}

// The text of a finished run, copied up to its first 0; empty when the run lost output to a
// failed growth or no block could be had.
template <typename Char>
std::basic_string<Char> TakeText(StrfmtWriter& writer)
{
    if (!writer.Complete()) {
        return {};
    }
    if (writer.fixedBuffer != nullptr) {
        Char* fixed = static_cast<Char*>(writer.fixedBuffer);
        // The index is always inside the buffer, because Destination never lets fixedUsed reach
        // fixedCapacity.
        fixed[writer.fixedUsed] = 0;
        return std::basic_string<Char>(fixed);
    }
    Char* block = nullptr;
    if constexpr (sizeof(Char) == sizeof(wchar_t)) {
        block = writer.buffer.DetachW();
    } else {
        block = writer.buffer.DetachA();
    }
    // Takes ownership before the string is built, so the detached block is freed even if that
    // construction throws. A null block is not passed to free.
    std::unique_ptr<Char, decltype(&std::free)> owned(block, &std::free);
    if (block == nullptr) {
        return {};
    }
    return std::basic_string<Char>(block);
}

}  // namespace

// ---- GrowBuffer -------------------------------------------------------------------------------

GrowBuffer::~GrowBuffer()
{
    std::free(data);
}

bool GrowBuffer::Reserve(uint64_t n, size_t elementSize)
{
    // size never exceeds capacity, so the subtraction cannot wrap, whereas size + n could.
    if (n <= capacity - size) {
        return true;
    }
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t needed = n > kMax - size ? kMax : size + n;
    uint64_t doubled = capacity > kMax / 2 ? kMax : capacity * 2;
    // Doubling keeps repeated small appends cheap, and needed wins for a big one. At capacity 16
    // and size 10, 10 more give 32, while 100 more give 110.
    uint64_t grown = std::max<uint64_t>({doubled, needed, 16});
    void* block = nullptr;
    // A saturated needed means the count overflowed, and the division checks that the byte count
    // fits size_t. In both cases block stays null and the failure path below runs.
    if (needed != kMax && grown <= std::numeric_limits<size_t>::max() / elementSize) {
        block = std::realloc(data, static_cast<size_t>(grown) * elementSize);
    }
    if (block == nullptr) {
        // A failed realloc leaves the old block allocated, so it has to be freed here before the
        // pointer is dropped.
        std::free(data);
        data = nullptr;
        capacity = 0;
        size = 0;
        return false;
    }
    data = block;
    capacity = grown;
    return true;
}

bool GrowBuffer::Append(const void* source, uint64_t n, size_t elementSize)
{
    if (n == 0) {
        return true;
    }
    void* at = Extend(n, elementSize);
    if (at == nullptr) {
        return false;
    }
    // The source must not lie inside this buffer, since Extend may have moved the block and left
    // such a pointer dangling.
    std::memcpy(at, source, static_cast<size_t>(n) * elementSize);
    return true;
}

void* GrowBuffer::Extend(uint64_t n, size_t elementSize)
{
    // The data test covers n == 0 on an empty buffer, where Reserve succeeds without allocating.
    // The pointer returned below holds only until the next growth.
    if (!Reserve(n, elementSize) || data == nullptr) {
        return nullptr;
    }
    void* at = static_cast<char*>(data) + size * elementSize;
    size += n;
    return at;
}

wchar_t* GrowBuffer::DetachW()
{
    // Makes room for the terminator and also allocates when nothing was written, so an empty text
    // still yields a real block.
    if (!Reserve(1, sizeof(wchar_t))) {
        return nullptr;
    }
    wchar_t* text = static_cast<wchar_t*>(data);
    text[size] = 0;
    // Forgetting the block passes ownership to the caller; otherwise the destructor would free it
    // a second time.
    data = nullptr;
    capacity = 0;
    size = 0;
    return text;
}

char* GrowBuffer::DetachA()
{
    if (!Reserve(1, 1)) {
        return nullptr;
    }
    char* text = static_cast<char*>(data);
    text[size] = 0;
    data = nullptr;
    capacity = 0;
    size = 0;
    return text;
}

// ---- output callbacks -------------------------------------------------------------------------

void WideBufferWriteNarrow(StrfmtWriter* writer, const char* source, int32_t count)
{
    auto* out = static_cast<wchar_t*>(Destination(writer, count, sizeof(wchar_t)));
    if (out == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Widened through unsigned char so that bytes from 0x80 up keep their value instead of
        // sign-extending.
        out[i] = static_cast<wchar_t>(static_cast<unsigned char>(source[i]));
    }
}

void WideBufferWriteWide(StrfmtWriter* writer, const wchar_t* source, int32_t count)
{
    auto* out = static_cast<wchar_t*>(Destination(writer, count, sizeof(wchar_t)));
    if (out == nullptr) {
        return;
    }
    std::memcpy(out, source, static_cast<size_t>(count) * sizeof(wchar_t));
}

void NarrowBufferWriteNarrow(StrfmtWriter* writer, const char* source, int32_t count)
{
    auto* out = static_cast<char*>(Destination(writer, count, 1));
    if (out == nullptr) {
        return;
    }
    std::memcpy(out, source, static_cast<size_t>(count));
}

void NarrowBufferWriteWide(StrfmtWriter* writer, const wchar_t* source, int32_t count)
{
    auto* out = static_cast<char*>(Destination(writer, count, 1));
    if (out == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Units above 0xFF lose their high byte: 0x20AC is stored as 0xAC.
        out[i] = static_cast<char>(source[i] & 0xFF);
    }
}

// ---- StrfmtWriter -----------------------------------------------------------------------------

StrfmtWriter::StrfmtWriter(StrfmtOutput output)
    : writeNarrow(output == StrfmtOutput::Wide ? &WideBufferWriteNarrow : &NarrowBufferWriteNarrow),
      writeWide(output == StrfmtOutput::Wide ? &WideBufferWriteWide : &NarrowBufferWriteWide)
{
}

int32_t StrfmtWriter::Room() const
{
    if (written >= limit) {
        return 0;
    }
    // Capped so that a larger limit could not turn negative in the narrower type.
    return static_cast<int32_t>(std::min<uint64_t>(limit - written, std::numeric_limits<int32_t>::max()));
}

void StrfmtWriter::PutNarrow(const char* text, int64_t count)
{
    // The minimum is taken in 64 bits, so a very long run is clipped before it is narrowed to
    // int32_t. Zero and negative counts leave without calling the callback.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, Room()));
    if (n <= 0) {
        return;
    }
    // Counted first: a callback whose buffer cannot grow ends the run by setting written to limit.
    written += static_cast<uint64_t>(n);
    writeNarrow(this, text, n);
}

void StrfmtWriter::PutWide(const wchar_t* text, int64_t count)
{
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, Room()));
    if (n <= 0) {
        return;
    }
    // Raised before the callback for the same reason as in PutNarrow: adding afterwards would
    // carry written past the limit FailGrowth sets.
    written += static_cast<uint64_t>(n);
    writeWide(this, text, n);
}

void StrfmtWriter::FailGrowth()
{
    // With no fixed buffer, Complete compares the emptied buffer's size 0 with written, now at
    // limit, and reports the loss.
    fixedBuffer = nullptr;
    written = limit;
}

bool StrfmtWriter::Complete() const
{
    // Each write adds the same count to written and to the active storage, so the two differ only
    // after a growth failed.
    return fixedBuffer != nullptr ? fixedUsed == written : buffer.size == written;
}

void StrfmtWriter::Pad(char fill, int32_t n)
{
    if (n < 0) {
        FatalAssert(kSource, 125);
    }
    // Clipped up front, so a huge width costs no more rounds than the room allows. A fill of 600
    // goes out as 256, 256 and 88.
    n = std::min(n, Room());
    if (n == 0) {
        return;
    }
    char piece[kFillPiece];
    std::memset(piece, fill, static_cast<size_t>(std::min(n, kFillPiece)));
    while (n > 0) {
        int32_t part = std::min(n, kFillPiece);
        PutNarrow(piece, part);
        n -= part;
    }
}

void StrfmtWriter::WriteTextA(const char* text, int32_t length, int32_t width, uint32_t flags)
{
    int32_t clipped = std::min(length, Room());
    if (clipped <= 0) {
        // An empty text is never filled out to the width.
        return;
    }
    // Computed in 64 bits because the width may be as low as the smallest int32_t, from which a
    // 32-bit subtraction would overflow.
    int64_t fill = static_cast<int64_t>(width) - clipped;
    // A text exactly as wide as its field gets no fill even when clipped. With 5 characters of
    // room and length and width 10, the difference would be 5, and leading spaces would use up the
    // room the text needs.
    if (length == width) {
        fill = 0;
    }
    // The test for fill >= 0 is required, as Pad treats a negative count as a fatal assertion.
    if ((flags & kStrfmtLeftJustify) == 0 && fill >= 0) {
        Pad(' ', static_cast<int32_t>(fill));
    }
    PutNarrow(text, clipped);
    if ((flags & kStrfmtLeftJustify) != 0 && fill >= 0) {
        Pad(' ', static_cast<int32_t>(fill));
    }
}

void StrfmtWriter::WriteTextW(const wchar_t* text, int32_t length, int32_t width, uint32_t flags)
{
    int32_t clipped = std::min(length, Room());
    if (clipped <= 0) {
        return;
    }
    int64_t fill = static_cast<int64_t>(width) - clipped;
    if ((flags & kStrfmtLeftJustify) == 0 && fill >= 0) {
        Pad(' ', static_cast<int32_t>(fill));
    }
    // Clipped once more inside PutWide, since leading spaces have already taken part of the room
    // that clipped was measured against.
    PutWide(text, clipped);
    if ((flags & kStrfmtLeftJustify) != 0 && fill >= 0) {
        Pad(' ', static_cast<int32_t>(fill));
    }
}

void StrfmtWriter::WriteInteger(uint64_t value, int base, int32_t width, int32_t precision, uint32_t flags)
{
    if (base < 2 || base > 36) {
        return;
    }
    const char sign = TakeSign(value, flags);
    // The whole text is built backwards in one buffer, so that it goes out in one write unless
    // zero fill splits it.
    char buffer[kPrefixRoom + kDigitBufferSize];
    char* const end = buffer + sizeof buffer;
    char* const number = WriteNumberText(end, value, base, precision, flags);
    char* const text = PrependPrefix(number, sign, (flags & kStrfmtAlternate) != 0);
    const int64_t fill = static_cast<int64_t>(width) - (end - text);
    WriteIntegerField(*this, text, number, end, fill, flags);
}

// ---- the directive loops and the entry points -------------------------------------------------

bool ParseSpecA(const char** cursor, int32_t* width, int32_t* precision, char* length, uint32_t* flags, va_list* args)
{
    return ParseSpec(cursor, width, precision, length, flags, args);
}

bool ParseSpecW(const wchar_t** cursor, int32_t* width, int32_t* precision, char* length, uint32_t* flags,
                va_list* args)
{
    return ParseSpec(cursor, width, precision, length, flags, args);
}

void FormatDirectivesW(StrfmtWriter& writer, const wchar_t* format, va_list args)
{
    // The copy provides a real va_list object to point at: where va_list is an array type, the
    // parameter has decayed to a pointer and its address would have the wrong type. It also leaves
    // the caller's list unadvanced.
    va_list cursor;
    va_copy(cursor, args);
    RunDirectives<wchar_t, char>(writer, format, &cursor);
    va_end(cursor);
}

void FormatDirectivesA(StrfmtWriter& writer, const char* format, va_list args)
{
    va_list cursor;
    va_copy(cursor, args);
    RunDirectives<char, wchar_t>(writer, format, &cursor);
    va_end(cursor);
}

std::wstring StringFormat(const wchar_t* format, ...)
{
    // Short texts (nearly all) are formatted on the stack and never touch the heap before the
    // result string; a longer one moves to the growable buffer at its first write that does not fit.
    wchar_t first[kFirstBufferSize];
    StrfmtWriter writer(StrfmtOutput::Wide);
    // The writer only borrows this array and never frees it, so the result must be taken before
    // the function returns.
    writer.fixedBuffer = first;
    writer.fixedCapacity = kFirstBufferSize;
    va_list args;
    va_start(args, format);
    FormatDirectivesW(writer, format, args);
    va_end(args);
    return TakeText<wchar_t>(writer);
}

std::string StringFormatA(const char* format, ...)
{
    char first[kFirstBufferSize];
    StrfmtWriter writer(StrfmtOutput::Narrow);
    writer.fixedBuffer = first;
    writer.fixedCapacity = kFirstBufferSize;
    va_list args;
    va_start(args, format);
    FormatDirectivesA(writer, format, args);
    va_end(args);
    // Copies the text into the returned string, from the stack array or from the detached heap
    // block, whichever the run ended in.
    return TakeText<char>(writer);
}
