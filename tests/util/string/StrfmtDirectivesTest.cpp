// Winsock for inet_ntop; before the headers below, which include <windows.h>.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "util/string/SocketAddress.h"
#include "util/string/StringSerializable.h"
#include "util/string/strfmt.h"

#include "support/FormatCases.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using zarn_test::Case;
using zarn_test::ExpectCases;

// An IPv4 address sits in the last four of the sixteen address bytes; the rest stay zero. Family 2
// is AF_INET, and the port is stored as given, with no byte swap.
SocketAddress IPv4Socket(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    SocketAddress record = {};
    record.family = 2;
    record.address[12] = a;
    record.address[13] = b;
    record.address[14] = c;
    record.address[15] = d;
    record.port = port;
    return record;
}

// Family 23 is AF_INET6 on Windows. The loop does not check the count, so the list must not be
// longer than the address; the callers pass sixteen bytes.
SocketAddress IPv6Socket(std::initializer_list<uint8_t> bytes, uint16_t port)
{
    SocketAddress record = {};
    record.family = 23;
    size_t i = 0;
    for (uint8_t b : bytes) {
        record.address[i++] = b;
    }
    record.port = port;
    return record;
}

class Named : public StringSerializable {
public:
    explicit Named(std::wstring name) : text(std::move(name)) {}
    std::wstring ToString() const override { return text; }
    std::string ToStringA() const override { return zarn_test::Narrow(text); }

private:
    std::wstring text;
};

// Turns variable arguments into the va_list that FormatDirectivesA takes, for a test that needs
// the writer itself to see its buffer and size.
void Format(StrfmtWriter& writer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatDirectivesA(writer, format, args);
    va_end(args);
}

// The first octet is the most significant byte: C0 is 192, A8 is 168, then 0 and 1.
constexpr uint32_t k192_168_0_1 = 0xC0A80001;
constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

// Padding goes to the right with or without '-': 11 characters in a field of 15 get four spaces.
// The zero flag pads each octet to three digits instead of filling the field, so %-020I gives 15
// characters and five spaces. A width of 0 taken from the arguments undoes the octet padding,
// while leaving the width out keeps it.
TEST(StrfmtDirectives, IPv4)
{
    const Case<wchar_t> cases[] = {
        {L"192.168.0.1", StringFormat(L"%I", k192_168_0_1)},
        {L"192.168.000.001", StringFormat(L"%03I", k192_168_0_1)},
        {L"192.168.0.1    |", StringFormat(L"%15I|", k192_168_0_1)},
        {L"192.168.0.1    |", StringFormat(L"%-15I|", k192_168_0_1)},
        {L"192.168.000.001     |", StringFormat(L"%-020I|", k192_168_0_1)},
        {L"192.168.0.1", StringFormat(L"%-0*I", 0, k192_168_0_1)},
        {L"192.168.000.001", StringFormat(L"%-0I", k192_168_0_1)},
        {L"192.168.000.001", StringFormat(L"%.3I", k192_168_0_1)},
        {L"255.255.255.255", StringFormat(L"%I", 0xFFFFFFFFu)},
    };
    ExpectCases(cases);
}

// %V pads on the left and lets a precision cut the text, while %A and %a pad on the right. A
// mapped address prints as plain IPv4, without brackets. With # the port keeps its decimal digits
// behind 0x, so 443 gives 0x443; with :.2 the octets get two digits and the port becomes 4.43.
TEST(StrfmtDirectives, IPv6AndSocketAddresses)
{
    SocketAddress https = IPv4Socket(10, 0, 0, 1, 443);
    SocketAddress loopback6 = IPv6Socket({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 80);
    SocketAddress mapped = IPv6Socket({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}, 8080);
    const Case<char> cases[] = {
        {"::1", StringFormatA("%V", kLoopback)},
        {"   ::1", StringFormatA("%6V", kLoopback)},
        {"::", StringFormatA("%.2V", kLoopback)},
        {"<NULL>", StringFormatA("%V", static_cast<const uint8_t*>(nullptr))},
        {"10.0.0.1:443", StringFormatA("%A", &https)},
        {"10.0.0.1", StringFormatA("%a", &https)},
        {"[::1]:80", StringFormatA("%A", &loopback6)},
        {"[::1]:80  |", StringFormatA("%10A|", &loopback6)},
        {"::1", StringFormatA("%a", &loopback6)},
        {"1.2.3.4", StringFormatA("%a", &mapped)},
        {"1.2.3.4:8080", StringFormatA("%A", &mapped)},
        {"10.0.0.1    |", StringFormatA("%12a|", &https)},
        // The directive's flags reach the port too.
        {"10.0.0.1:0x443", StringFormatA("%#A", &https)},
        {"[::1]:0x80", StringFormatA("%#A", &loopback6)},
        {"10.00.00.01:4.43", StringFormatA("%:.2A", &https)},
        {"1.2.3.4", StringFormatA("%#a", &mapped)},
        {"<NULL>  |", StringFormatA("%8A|", static_cast<const SocketAddress*>(nullptr))},
        {"<NULL>", StringFormatA("%a", static_cast<const SocketAddress*>(nullptr))},
    };
    ExpectCases(cases);
}

TEST(StrfmtDirectives, IPv6TextBeyondTheBufferIsAnError)
{
    // An ISATAP address with a full prefix is written with a dotted IPv4 tail: 42 characters.
    const uint8_t isatap[16] = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44,
                                0x00, 0x00, 0x5e, 0xfe, 0xff, 0xff, 0xff, 0xff};
    // Plain IPv6 text has at most 8 * 4 + 7 = 39 characters, so only the dotted tail can exceed
    // that. The larger buffer here shows which form the platform writes.
    char wide[64] = {};
    if (inet_ntop(AF_INET6, isatap, wide, sizeof wide) == nullptr || std::strlen(wide) < 40) {
        GTEST_SKIP() << "inet_ntop here writes no IPv6 text longer than 39 characters (" << wide << ")";
    }
    EXPECT_EQ(StringFormatA("%V", isatap), "<ERROR>");
    SocketAddress record = IPv6Socket(
        {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x00, 0x00, 0x5e, 0xfe, 0xff, 0xff, 0xff, 0xff}, 80);
    EXPECT_EQ(StringFormatA("%A", &record), "[<ERROR>]:80");
}

// A precision counts input bytes, not characters written: %.2U of "a b c" takes 'a' and the space
// and gives a%20. It also lets %e go past a zero byte. A null pointer is replaced by <NULL>, which
// is then cut and encoded like other text. The width has no effect.
TEST(StrfmtDirectives, UrlAndPercentEncoding)
{
    const Case<char> cases[] = {
        {"-._/~azAZ09%20", StringFormatA("%U", "-._/~azAZ09 ")},
        {"%c3%a9", StringFormatA("%U", "\xc3\xa9")},
        {"%3f%26%3d%25", StringFormatA("%U", "?&=%")},
        {"%61%62", StringFormatA("%e", "ab")},
        {"%3cNULL%3e", StringFormatA("%U", static_cast<const char*>(nullptr))},
        {"%3cN", StringFormatA("%.2U", static_cast<const char*>(nullptr))},
        {"a%20", StringFormatA("%.2U", "a b c")},
        {"%61%00%62", StringFormatA("%.3e", "a\0b")},
        {"", StringFormatA("%U", "")},
        {"ab", StringFormatA("%8U", "ab")},
    };
    ExpectCases(cases);
    EXPECT_EQ(StringFormat(L"%e", "ab"), L"%61%62");
}

// The bytes 1 to 20 are written in memory order as 40 digits; the last, 20, is 14 in hex. Width
// and precision change nothing, and null gives no text, not <NULL>.
TEST(StrfmtDirectives, DigestWords)
{
    uint8_t digest[20];
    for (int i = 0; i < 20; ++i) {
        digest[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_EQ(StringFormatA("%h", digest), "0102030405060708090a0b0c0d0e0f1011121314");
    EXPECT_EQ(StringFormatA("%H", digest), "0102030405060708090A0B0C0D0E0F1011121314");
    EXPECT_EQ(StringFormatA("%50.2h", digest), "0102030405060708090a0b0c0d0e0f1011121314");
    EXPECT_EQ(StringFormatA("[%h]", static_cast<const uint8_t*>(nullptr)), "[]");
}

// Width and precision are ignored. A null object writes nothing but still uses up its argument, or
// the 5 would not reach %d.
TEST(StrfmtDirectives, ObjectText)
{
    Named object(L"FileID:1:2");
    EXPECT_EQ(StringFormat(L"%O", &object), L"FileID:1:2");
    EXPECT_EQ(StringFormat(L"[%20.3O]", &object), L"[FileID:1:2]");
    EXPECT_EQ(StringFormatA("%O", &object), "FileID:1:2");
    EXPECT_EQ(StringFormat(L"[%O]%d", static_cast<const StringSerializable*>(nullptr), 5), L"[]5");
}

TEST(StrfmtDirectives, Bytes)
{
    EXPECT_EQ(StringFormatA("%.2m", "abc"), "ab");
    EXPECT_EQ(StringFormatA("%5.2m|", "abc"), "   ab|");
    // Without a precision there is no length: nothing, and the argument is still taken.
    EXPECT_EQ(StringFormatA("[%m]%d", "abc", 5), "[]5");
    EXPECT_EQ(StringFormatA("%.3m", static_cast<const char*>(nullptr)), "<NU");

    // Zeros inside the block are written like any other byte.
    StrfmtWriter writer(StrfmtOutput::Narrow);
    Format(writer, "%.3m", "a\0b");
    // The size must be right before three bytes are read, and the comparison goes by length
    // because a C string would end at the zero.
    ASSERT_EQ(writer.buffer.size, 3u);
    EXPECT_EQ(std::string(static_cast<char*>(writer.buffer.data), 3), std::string("a\0b", 3));
}

// A precision of 0 keeps the point. Otherwise the last digit is rounded and may carry: 0.96 at one
// digit scales to 9.6, rounds to 10 and gives 1.0. 18446744073709549568 is the largest double
// below 2^64 and still prints, while 1e20 lies beyond and gives <ERROR>. Padding goes to the
// right, even with the zero flag.
TEST(StrfmtDirectives, FloatingPoint)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Case<char> cases[] = {
        {"2.500000", StringFormatA("%f", 2.5)},
        {"2.", StringFormatA("%.0f", 2.5)},
        {"2.", StringFormatA("%.0f", 2.7)},  // no fraction: the whole part, truncated
        {"1.00", StringFormatA("%.2f", 1.0)},
        {"-1.500000", StringFormatA("%f", -1.5)},
        {"2.5       |", StringFormatA("%10.1f|", 2.5)},
        {"2.5       |", StringFormatA("%-010.1f|", 2.5)},
        {"2.  |", StringFormatA("%4.0f|", 2.5)},
        // Rounding at the last digit carries into the whole part; always exactly p digits.
        {"1.0", StringFormatA("%.1f", 0.96)},
        {"0.10", StringFormatA("%.2f", 0.096)},
        {"10.0", StringFormatA("%.1f", 9.96)},
        {"1.1", StringFormatA("%.1f", 1.05)},
        {"2.00", StringFormatA("%.2f", 2.001)},
        {"0.05", StringFormatA("%.2f", 0.049999)},
        {"-0.500000", StringFormatA("%f", -0.5)},
        {"-0.1", StringFormatA("%.1f", -0.06)},
        {"+1.5", StringFormatA("%+.1f", 1.5)},
        {" 1.5", StringFormatA("% .1f", 1.5)},
        {"1.5", StringFormatA("%#:.1f", 1.5)},
        {"123456789012.250000", StringFormatA("%f", 123456789012.25)},
        // Beyond the 17 digits a double carries the field still has the digits asked for.
        {"0.5000000000000000000000000000000000000000", StringFormatA("%.40f", 0.5)},
        {"1.500000000000000000", StringFormatA("%.18f", 1.5)},
        {"0.25000000000000000000   |", StringFormatA("%25.20f|", 0.25)},
        {"-2.12500000000000000000", StringFormatA("%.20f", -2.125)},
        {"18446744073709549568.0", StringFormatA("%.1f", 18446744073709549568.0)},
        {"inf", StringFormatA("%f", inf)},
        {"-inf", StringFormatA("%f", -inf)},
        {"nan  |", StringFormatA("%5f|", std::nan(""))},
        {"<ERROR>", StringFormatA("%f", 1e20)},
        {"-1.0", StringFormatA("%.1f", -0.96)},
        // The fraction is scaled in double precision on every architecture (x87 registers
        // would keep the unrounded product and round these down).
        {"0.38807", StringFormatA("%.5f", 0.388065)},
        {"0.000001", StringFormatA("%f", 5e-7)},
    };
    ExpectCases(cases);
    EXPECT_EQ(StringFormat(L"%.3f", 3.14159), L"3.142");
}

// The argument counts bytes and the text gives bits in steps of 1024: 1000 bytes are 8000 bits or
// 7.81 Kb, shown as 7 unless a precision asks for decimals. 131072 bytes are 2^20 bits, so 1.0 Mb,
// and 2^27 bytes are 1.00 Gb. Larger figures get fewer decimals, as 10.0 Gb and 100 Mb show.
TEST(StrfmtDirectives, BitSizes)
{
    const Case<char> cases[] = {
        {"7 Kb", StringFormatA("%Y", int64_t{1000})},
        {"976 Kb", StringFormatA("%Y", int64_t{125000})},
        {"1.0 Mb", StringFormatA("%Y", int64_t{131072})},
        {"7.6 Mb", StringFormatA("%Y", int64_t{1000000})},
        {"100 Mb", StringFormatA("%Y", int64_t{100} << 17)},
        {"1.00 Gb", StringFormatA("%Y", int64_t{1} << 27)},
        {"10.0 Gb", StringFormatA("%Y", int64_t{10} << 27)},
        {"7.81 Kb", StringFormatA("%.2Y", int64_t{1000})},
        {"7 Kb      |", StringFormatA("%10Y|", int64_t{1000})},
        {"0 Kb", StringFormatA("%Y", int64_t{0})},
        // Far beyond what 8 x the count holds in 64 bits: still the right number of gigabits.
        {"68719476736.0 Gb", StringFormatA("%Y", INT64_MAX)},
    };
    ExpectCases(cases);
    EXPECT_EQ(StringFormat(L"%Y", int64_t{1000}), L"7 Kb");
}

// The text ends in the space before the unit, which is empty here. Plain %Z shows one decimal; #
// shows two for 1.50, one for 10.0 and none for 100. Digits are cut, not rounded: INT64_MAX is
// just under 8 * 2^60 and gives 7.9 or 7.99.
TEST(StrfmtDirectives, ByteSizes)
{
    const Case<char> cases[] = {
        {"0.0 ", StringFormatA("%Z", int64_t{0})},
        {"0.0 ", StringFormatA("%#Z", int64_t{0})},
        {"0.5 ", StringFormatA("%Z", int64_t{512})},
        {"0.50 ", StringFormatA("%#Z", int64_t{512})},
        {"1.5 ", StringFormatA("%Z", int64_t{1536})},
        {"1.50 ", StringFormatA("%#Z", int64_t{1536})},
        {"1.0 ", StringFormatA("%Z", int64_t{1048576})},
        {"100.0 ", StringFormatA("%Z", int64_t{104857600})},
        {"100 ", StringFormatA("%#Z", int64_t{104857600})},
        {"10.0 ", StringFormatA("%#Z", int64_t{10485760})},
        {"1.0 ", StringFormatA("%Z", int64_t{1} << 30)},
        {"0.5     |", StringFormatA("%8Z|", int64_t{512})},
        {"-0.5 ", StringFormatA("%Z", int64_t{-512})},
        // Counts whose hundredths leave 64 bits: the exact figure in the largest unit.
        {"7.9 ", StringFormatA("%Z", INT64_MAX)},
        {"7.99 ", StringFormatA("%#Z", INT64_MAX)},
    };
    ExpectCases(cases);
}

TEST(StrfmtDirectives, ByteSizeUnitEntries)
{
    // The unit texts are empty in this library; filled here only to see which entry each row reads.
    struct Row {
        int64_t bytes;
        size_t entry;
    } rows[] = {
        {1, 3},
        {int64_t{1} << 20, 4},
        {int64_t{1} << 30, 2},
        {int64_t{1} << 40, 6},
        {int64_t{1} << 50, 5},
        {int64_t{1} << 61, 1},
    };
    // Only the entry under test is filled, so a row that reads another one fails. It is cleared at
    // once because the table is global and the %Z cases expect empty texts.
    for (const Row& row : rows) {
        EXPECT_TRUE(g_sizeUnitTexts[row.entry].empty());
        g_sizeUnitTexts[row.entry] = L"unit";
        std::wstring text = StringFormat(L"%Z", row.bytes);
        g_sizeUnitTexts[row.entry] = {};
        EXPECT_EQ(text.substr(text.size() - 5), L" unit") << row.bytes;
    }
}

// Runs body in a child process of this test and checks that it ended through the assertion.
template <typename Body>
void ExpectFatalAt(const char* caseName, int line, Body body)
{
    // The test runs twice: the parent starts a child for the named case, and in that child the
    // body runs and should end the process. Each fatal test therefore needs its own name.
    if (zarn_test::IsChildCase(caseName)) {
        body();
        return;
    }
    zarn_test::ChildResult child = zarn_test::RunChildCase(caseName);
    EXPECT_EQ(child.exitCode, kFatalAssertExitCode) << caseName;
    // The message carries the line number the assertion reports, so the numbers passed by the
    // callers must follow any change to it.
    std::string message = "\nassert failed util/string/strfmt:" + std::to_string(line) + " (" +
                          std::to_string(kBuildNumber) + ")\n";
    EXPECT_NE(child.output.find(message), std::string::npos) << child.output;
}

TEST(StrfmtDirectives, ReservedLetterBIsFatal)
{
    ExpectFatalAt("B", 691, [] { StringFormat(L"x%B"); });
}

TEST(StrfmtDirectives, ReservedLetterDIsFatal)
{
    ExpectFatalAt("D", 697, [] { StringFormatA("x%D"); });
}

TEST(StrfmtDirectives, NegativeUrlEncodingLengthIsFatal)
{
    ExpectFatalAt("url", 490, [] {
        StrfmtWriter writer(StrfmtOutput::Narrow);
        const uint8_t bytes[] = {'a'};
        writer.WriteUrlEncoded(bytes, -1);
    });
}

TEST(StrfmtDirectives, NegativePercentEncodingLengthIsFatal)
{
    ExpectFatalAt("percent", 519, [] {
        StrfmtWriter writer(StrfmtOutput::Narrow);
        const uint8_t bytes[] = {'a'};
        writer.WritePercentEncoded(bytes, -1);
    });
}

namespace {

struct LargeRuns {
    std::vector<std::string> narrow;
    std::vector<std::wstring> wide;
    size_t stackUsed = 0;
};

// The stack below this thread's frame is painted before the runs and scanned after them: the
// lowest changed byte tells how deep the formatter went (Wine gives threads at least 1 MiB, so
// the reservation alone would not catch a large stack temporary).
constexpr size_t kPaintedStack = 192 * 1024;
// Left unpainted below the frame, so that painting does not overwrite stack still in use. Gap and
// painted area together take 200 KiB of the 256 KiB.
constexpr size_t kPaintGap = 8192;
constexpr unsigned char kPaint = 0xA5;

void RunLargeFormats(LargeRuns* runs);

// Every directive at the largest field the room allows.
DWORD WINAPI FormatLargeRuns(void* parameter)
{
    auto* runs = static_cast<LargeRuns*>(parameter);
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    auto* const top = reinterpret_cast<char*>(frame - kPaintGap);
    auto* const low = reinterpret_cast<char*>(frame - kPaintGap - kPaintedStack);
    // Downwards page by page first, so that a growing stack commits its pages in order.
    for (char* p = top; p >= low; p -= 4096) {
        *static_cast<volatile char*>(p) = static_cast<char>(kPaint);
    }
    std::memset(low, kPaint, kPaintedStack);
    RunLargeFormats(runs);
    const char* q = low;
    while (q < top && static_cast<unsigned char>(*q) == kPaint) {
        ++q;
    }
    // With no paint changed this gives the 8192 bytes of the gap; with paint changed down to low
    // it gives 204800, which fails the test's limit of 65536.
    runs->stackUsed = frame - reinterpret_cast<uintptr_t>(q);
    return 0;
}

// The order of these calls fixes the indices the test checks: five wide results and ten narrow
// ones. Encoded spaces would take three times the room, so those outputs are cut.
void RunLargeFormats(LargeRuns* runs)
{
    const size_t room = 1048576;
    std::string spaces(room, ' ');
    SocketAddress https = IPv4Socket(10, 0, 0, 1, 443);
    runs->wide.push_back(StringFormat(L"%1048576s", L"x"));
    runs->wide.push_back(StringFormat(L"%-1048576S", "x"));
    runs->wide.push_back(StringFormat(L"%-1048576d", 5));
    runs->wide.push_back(StringFormat(L"%01048576d", 5));
    runs->narrow.push_back(StringFormatA("%.*U", static_cast<int>(room), spaces.c_str()));
    runs->narrow.push_back(StringFormatA("%.*e", static_cast<int>(room), spaces.c_str()));
    runs->wide.push_back(StringFormat(L"%U", spaces.c_str()));
    runs->narrow.push_back(StringFormatA("%.*m", static_cast<int>(room), spaces.c_str()));
    runs->narrow.push_back(StringFormatA("%1048576.3f", 1.5));
    runs->narrow.push_back(StringFormatA("%1048576I", 0x7F000001u));
    runs->narrow.push_back(StringFormatA("%1048576A", &https));
    runs->narrow.push_back(StringFormatA("%1048576V", kLoopback));
    runs->narrow.push_back(StringFormatA("%1048576Y", int64_t{1000}));
    runs->narrow.push_back(StringFormatA("%1048576Z", int64_t{512}));
    // The precision is limited: each number comes out with 98 digits, 97 zeros and the 7.
    runs->narrow.push_back(StringFormatA("%.2000000d|%:.2000000d", 7, 7));
}

// Appends whole escapes and then cuts, so the end may fall inside one: 1048576 is 3 * 349525 + 1,
// so that text ends in a lone '%'.
std::string RepeatPercent20(size_t length)
{
    std::string text;
    while (text.size() < length) {
        text += "%20";
    }
    text.resize(length);
    return text;
}

}  // namespace

TEST(StrfmtDirectives, AnyFormatFitsA256KiBThreadStack)
{
    LargeRuns runs;
    // The flag makes 256 KiB the reserved size; without it the number would set the initially
    // committed part, and the stack could be larger.
    HANDLE thread = CreateThread(nullptr, 256 * 1024, &FormatLargeRuns, &runs, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                 nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    ASSERT_EQ(exitCode, 0u);
    // Well inside the 256 KiB, with room for the host's own frames.
    EXPECT_LT(runs.stackUsed, size_t{64 * 1024});
    std::printf("formatter stack depth: at most %u bytes\n", static_cast<unsigned>(runs.stackUsed));

    const size_t room = 1048576;
    ASSERT_EQ(runs.wide.size(), 5u);
    EXPECT_EQ(runs.wide[0], std::wstring(room - 1, L' ') + L"x");
    EXPECT_EQ(runs.wide[1], L"x" + std::wstring(room - 1, L' '));
    EXPECT_EQ(runs.wide[2], L"5" + std::wstring(room - 1, L' '));
    EXPECT_EQ(runs.wide[3], std::wstring(room - 1, L'0') + L"5");
    EXPECT_EQ(runs.wide[4], zarn_test::Widen(RepeatPercent20(room)));

    ASSERT_EQ(runs.narrow.size(), 10u);
    EXPECT_EQ(runs.narrow[0], RepeatPercent20(room));
    std::string percent;
    for (size_t i = 0; i < room / 3 + 1; ++i) {
        percent += "%20";
    }
    percent.resize(room);
    EXPECT_EQ(runs.narrow[1], percent);
    EXPECT_EQ(runs.narrow[2], std::string(room, ' '));
    // These match narrow[3] to narrow[8]. %V is the one padded on the left, so its start is blank
    // and its address is looked for at the end.
    const char* starts[] = {"1.500", "127.0.0.1", "10.0.0.1:443", "   ", "7 Kb", "0.5 "};
    for (size_t i = 0; i < std::size(starts); ++i) {
        EXPECT_EQ(runs.narrow[3 + i].size(), room) << i;
        EXPECT_EQ(runs.narrow[3 + i].substr(0, std::strlen(starts[i])), starts[i]) << i;
    }
    EXPECT_EQ(runs.narrow[6].substr(room - 3), "::1");
    EXPECT_EQ(runs.narrow[9], std::string(97, '0') + "7|0." + std::string(97, '0') + "7");
}
