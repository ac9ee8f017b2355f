#pragma once
// The formatter: printf-like directives plus the library's own, output capped at 1,048,576
// characters. Wide (StringFormat) and narrow (StringFormatA) forms.
//
// Directive grammar: "%" [flags "-+ #0:"] [width: digits or "*"] ["." precision: digits or "*"]
// ["L" or "l"] letter. Arguments are read from the caller's va_list with exactly these types:
// "d" "i" int32_t (int64_t with "L"); "u" "x" "X" "o" "b" uint32_t (uint64_t with "L");
// "t" "z" uint64_t; "p" a pointer; "c" int; "s" a text of the format's width, "S" of the other
// width; "*" int32_t. The library's own letters (m f I V A a U e h H O Y Z) are described at
// their steps below; "B" and "D" are reserved and end the process.

#include "core/StdAfx.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::wstring StringFormat(const wchar_t* format, ...);
std::string StringFormatA(const char* format, ...);

// The most characters one formatting run writes.
constexpr uint64_t kStrfmtLimit = 0x100000;

// Flag bits of a directive.
constexpr uint32_t kStrfmtLeftJustify = 0x01;       // "-"
constexpr uint32_t kStrfmtPlusSign = 0x02;          // "+"
constexpr uint32_t kStrfmtSpaceSign = 0x04;         // " "
constexpr uint32_t kStrfmtAlternate = 0x08;         // "#": "0x" prefix
constexpr uint32_t kStrfmtZeroFill = 0x10;          // "0"
constexpr uint32_t kStrfmtUpperCase = 0x20;         // set by "X", "H"
constexpr uint32_t kStrfmtSigned = 0x40;            // set by "d", "i"
constexpr uint32_t kStrfmtFixedPoint = 0x80;        // ":"
constexpr uint32_t kStrfmtWithPort = 0x100;         // set by "A"
constexpr uint32_t kStrfmtCompactFraction = 0x400;  // set by "Y"

// A heap block that grows by realloc; the element size (1 narrow, 2 wide) is passed to every
// operation. Whoever detaches the block releases it with free(); a block still held is freed
// when the buffer is destroyed.
//
// A failed growth frees the block and leaves the buffer empty; the failing operation then
// answers false or null, so nothing is ever written through a missing block.
struct GrowBuffer {
    void* data = nullptr;
    uint64_t capacity = 0;
    uint64_t size = 0;

    GrowBuffer() = default;
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;
    ~GrowBuffer();

    // Appends n elements copied from source; false when the buffer could not grow.
    bool Append(const void* source, uint64_t n, size_t elementSize);
    // Counts n more elements as in use and returns where they begin (the caller fills them);
    // null when the buffer could not grow.
    void* Extend(uint64_t n, size_t elementSize);
    // Stores a 16-bit 0 after the content (not counted), hands the block over and leaves the
    // buffer empty. Null when no block could be obtained.
    wchar_t* DetachW();
    // The same with one 0 byte, for narrow text.
    char* DetachA();

private:
    bool Reserve(uint64_t n, size_t elementSize);
};

struct StrfmtWriter;
struct SocketAddress;
using StrfmtWriteNarrowFn = void (*)(StrfmtWriter* writer, const char* source, int32_t count);
using StrfmtWriteWideFn = void (*)(StrfmtWriter* writer, const wchar_t* source, int32_t count);

// Output callbacks. The wide ones widen a byte to the UTF-16 unit of the same value; the narrow
// ones keep the low 8 bits of a UTF-16 unit (no code pages).
void WideBufferWriteNarrow(StrfmtWriter* writer, const char* source, int32_t count);
void WideBufferWriteWide(StrfmtWriter* writer, const wchar_t* source, int32_t count);
void NarrowBufferWriteNarrow(StrfmtWriter* writer, const char* source, int32_t count);
void NarrowBufferWriteWide(StrfmtWriter* writer, const wchar_t* source, int32_t count);

enum class StrfmtOutput { Wide, Narrow };

// The state of one formatting run. Every write is clipped to the room (limit - written); once
// written reaches limit nothing more is written.
struct StrfmtWriter {
    StrfmtWriteNarrowFn writeNarrow;
    StrfmtWriteWideFn writeWide;
    uint64_t written = 0;
    uint64_t limit = kStrfmtLimit;
    GrowBuffer buffer;
    void* fixedBuffer = nullptr;
    uint64_t fixedUsed = 0;
    uint64_t fixedCapacity = 0;

    // The wide or the narrow writer: its callbacks, nothing written, the 1,048,576 limit, an
    // empty buffer and no fixed buffer.
    explicit StrfmtWriter(StrfmtOutput output);
    StrfmtWriter(const StrfmtWriter&) = delete;
    StrfmtWriter& operator=(const StrfmtWriter&) = delete;

    // Characters that may still be written.
    int32_t Room() const;
    // Writes through the callbacks, clipped to the room.
    void PutNarrow(const char* text, int64_t count);
    void PutWide(const wchar_t* text, int64_t count);
    // Called by a callback whose buffer could not grow: the run ends and its text is lost.
    void FailGrowth();
    // True when the output holds everything counted as written (no failed growth).
    bool Complete() const;

    // n copies of fill through writeNarrow (negative n is a fatal assertion).
    void Pad(char fill, int32_t n);
    // A text with space fill up to width (left unless left-justify); an empty text gets no fill.
    void WriteTextA(const char* text, int32_t length, int32_t width, uint32_t flags);
    void WriteTextW(const wchar_t* text, int32_t length, int32_t width, uint32_t flags);
    // An integer in base 2 to 36 with sign, "0x", minimum digits, fixed point and fill.
    void WriteInteger(uint64_t value, int base, int32_t width, int32_t precision, uint32_t flags);
    // Handles every letter except "c", "s", "S"; false for those and for unknown letters (then
    // no argument was read).
    bool Directive(wchar_t letter, int32_t width, int32_t precision, char length, uint32_t flags, va_list* args);

    // The library's own directives.
    void WriteFloat(double value, int32_t width, int32_t precision, uint32_t flags);
    void WriteIPv4(uint32_t address, int32_t width, int32_t precision, uint32_t flags);
    void WriteIPv6(const uint8_t* address, int32_t width, int32_t precision, uint32_t flags);
    void WriteSocketAddress(const SocketAddress& record, int32_t width, int32_t precision, uint32_t flags);
    void WriteUrlEncoded(const uint8_t* bytes, int32_t length);
    void WritePercentEncoded(const uint8_t* bytes, int32_t length);
    void WriteBitSize(int64_t byteCount, int32_t width, int32_t precision, uint32_t flags);
    void WriteByteSize(int64_t byteCount, int32_t width, uint32_t flags);

private:
    void WriteEncoded(const uint8_t* bytes, int32_t length, bool everyByte, int assertLine);
    void FillFieldTo(uint64_t fieldStart, int32_t width);
};

// The directive loops: format into the writer, reading the arguments from args.
void FormatDirectivesW(StrfmtWriter& writer, const wchar_t* format, va_list args);
void FormatDirectivesA(StrfmtWriter& writer, const char* format, va_list args);

// Parses one directive. The cursor stands on its "%" and is left on the directive letter; the
// "*" arguments are read from args. False when the format ends before the letter.
bool ParseSpecA(const char** cursor, int32_t* width, int32_t* precision, char* length, uint32_t* flags, va_list* args);
bool ParseSpecW(const wchar_t** cursor, int32_t* width, int32_t* precision, char* length, uint32_t* flags,
                va_list* args);

// Unit texts of the byte-size directive "Z"; empty and never written. Views, so that the table
// is plain zeroed data with nothing to build at load or destroy at unload.
constexpr size_t kSizeUnitTextCount = 306;
extern std::wstring_view g_sizeUnitTexts[kSizeUnitTextCount];
