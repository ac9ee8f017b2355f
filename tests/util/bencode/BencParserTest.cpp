#include "util/bencode/BencParser.h"

#include "GuardedBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using zarn_test::GuardedBuffer;

namespace {

// All tokens of the input as text: "i<text>" integer, "s<bytes>" string, "l" "d" "e",
// and "!" (error) or "$" (end of input) as the last one.
std::string Tokens(BencParser& parser)
{
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
        uint64_t length = 99;
        const BencToken token = parser.Next(data, length);
        if (!out.empty()) {
            out += ' ';
        }
        switch (token) {
        case BencToken::Integer:
            out.append("i").append(reinterpret_cast<const char*>(data), length);
            break;
        case BencToken::String:
            out.append("s").append(reinterpret_cast<const char*>(data), length);
            break;
        case BencToken::ListStart:
            out += "l";
            break;
        case BencToken::DictStart:
            out += "d";
            break;
        case BencToken::End:
            out += "e";
            break;
        case BencToken::Error:
            return out + "!";
        case BencToken::EndOfInput:
            return out + "$";
        }
        if (token != BencToken::Integer && token != BencToken::String && length != 0) {
            return out + "(length not reset)";
        }
    }
    return out + "(no end)";
}

struct TokenCase {
    std::string input;
    std::string tokens;
    std::string bufferAfter;  // empty: unchanged
};

class BencParserTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(BencParserTokens, CutsInputIntoTokensWithinRange)
{
    const TokenCase& c = GetParam();
    GuardedBuffer buffer(c.input);
    ASSERT_TRUE(buffer.Valid());
    BencParser parser(buffer.begin(), buffer.end());
    EXPECT_EQ(Tokens(parser), c.tokens) << c.input;
    EXPECT_EQ(buffer.Bytes(), c.bufferAfter.empty() ? c.input : c.bufferAfter);
    EXPECT_TRUE(buffer.FillIntact());
}

const std::string k13Digits = "1234567890123";

INSTANTIATE_TEST_SUITE_P(
    Grammar, BencParserTokens,
    testing::Values(TokenCase{"", "$", ""}, TokenCase{"ldee", "l d e e $", ""}, TokenCase{"i42e", "i42 $", ""},
                    TokenCase{"i-42ei0e", "i-42 i0 $", ""}, TokenCase{"iee", "i e $", ""},
                    // Digits running to the end of input: read as far as the input goes.
                    TokenCase{"i123", "i123 $", ""}, TokenCase{"i-", "i- $", ""},
                    // Any other byte ends the text and is met by the next call.
                    TokenCase{"i42xe", "i42 !", ""}, TokenCase{"i4le", "i4 l e $", ""},
                    // ':' after at most 13 bytes of text: the ':' becomes the 'e'.
                    TokenCase{"i42:e", "i42 e $", "i42ee"},
                    TokenCase{"i" + k13Digits + ":e", "i" + k13Digits + " e $", "i" + k13Digits + "ee"},
                    TokenCase{"i-" + k13Digits.substr(1) + ":", "i-" + k13Digits.substr(1) + " $",
                              "i-" + k13Digits.substr(1) + "e"},
                    // ...after a longer text: 13 bytes are the text and the byte after them becomes 'e'.
                    TokenCase{"i" + k13Digits + "4:", "i" + k13Digits + " !", "i" + k13Digits + "e:"},
                    TokenCase{"i42:abcdefghijk", "i42:abcdefghij $", "i42:abcdefghije"},
                    TokenCase{"4:spam0:", "sspam s $", ""}, TokenCase{"00003:abc", "sabc $", ""},
                    TokenCase{"3:a\0c"s, "sa\0c"s + " $", ""}, TokenCase{"5:abc", "!", ""}, TokenCase{"3abc", "!", ""},
                    TokenCase{"12", "!", ""}, TokenCase{"x", "!", ""}, TokenCase{":", "!", ""},
                    TokenCase{"le-", "l e !", ""},
                    // Declared lengths too large for any counter fail instead of wrapping around:
                    // 2^64 + 3 would read as 3 after an overflow.
                    TokenCase{"18446744073709551619:abc", "!", ""}, TokenCase{"18446744073709551615:abc", "!", ""},
                    TokenCase{std::string(1000, '9') + ":abc", "!", ""},
                    TokenCase{std::string(1000, '0') + "3:abc", "sabc $", ""}));

TEST(BencParser, NullRangeIsEndOfInput)
{
    BencParser parser(nullptr, nullptr);
    const uint8_t* data = nullptr;
    uint64_t length = 7;
    EXPECT_EQ(parser.Next(data, length), BencToken::EndOfInput);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(parser.Next(data, length), BencToken::EndOfInput);
}

TEST(BencParser, ContainerTokensPointAfterTheirByte)
{
    std::string input = "lde3:abc";
    uint8_t* begin = reinterpret_cast<uint8_t*>(input.data());
    BencParser parser(begin, begin + input.size());
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    for (int i = 0; i < 3; ++i) {
        parser.Next(data, length);
        EXPECT_EQ(data, begin + i + 1);
        EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(parser.Next(data, length), BencToken::String);
    EXPECT_EQ(data, begin + 5);
    EXPECT_EQ(length, 3u);
}

}  // namespace
