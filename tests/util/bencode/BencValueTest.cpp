/*
 * Checks the bencode parser and its value type, comparing trees written back as canonical text
 * with expected strings. Parsing runs over a guarded buffer, where a read past the end ends the
 * program, and over a scripted tokenizer that can declare any length. The other tests work on
 * values directly: typed reads, lookup, text conversion, and copies and moves, including those
 * whose source lies inside the target.
 */
#include "util/bencode/BencValue.h"

#include "BencTestSupport.h"
#include "GuardedBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;
using zarn_test::Dump;
using zarn_test::GuardedBuffer;
using zarn_test::Parse;

namespace {

// Both members are std::string because some documents hold NUL bytes; those literals need the s
// suffix, or they would be cut at the first NUL.
struct ParseCase {
    std::string input;
    std::string tree;  // the canonical dump of the result, or "" when the parse fails
};

class BencParse : public testing::TestWithParam<ParseCase> {};

// The parser may write into its input, so each case gets a fresh buffer, and the fill before the
// range is checked at the end.
TEST_P(BencParse, GivesTreeOrFailsWithNone)
{
    const ParseCase& c = GetParam();
    GuardedBuffer buffer(c.input);
    ASSERT_TRUE(buffer.Valid());
    BencParser parser(buffer.begin(), buffer.end());
    BencValue result;
    result.SetInt64(17);  // previous content is discarded either way
    const bool parsed = ParseBencode(result, parser);
    // A parsed tree dumps to at least "le" or "de", so an empty expectation can only mean failure.
    EXPECT_EQ(parsed, !c.tree.empty()) << c.input;
    if (parsed) {
        EXPECT_EQ(Dump(result), c.tree);
    } else {
        EXPECT_EQ(result.Type(), BencType::None);
    }
    EXPECT_TRUE(buffer.FillIntact());
}

// The expected text is canonical, so it may differ from the input. A number can also end at a byte
// that is not part of it, which is then read as the next token: in "lilee" the i gives 0, "le" is
// an empty list and the last e closes the outer one. A ':' is instead used up as the end of the
// number, so "li5:e" is complete.
INSTANTIATE_TEST_SUITE_P(
    Documents, BencParse,
    testing::Values(ParseCase{"de", "de"}, ParseCase{"le", "le"}, ParseCase{"d3:abci5ee", "d3:abci5ee"},
                    ParseCase{"li1e3:abcled1:xi2eee", "li1e3:abcled1:xi2eee"}, ParseCase{"lllleeee", "lllleeee"},
                    // Keys in NUL-terminated unsigned byte order, whatever the input order.
                    ParseCase{"d1:bi1e1:ai2ee", "d1:ai2e1:bi1ee"}, ParseCase{"d1:\xffi1e1:ai2ee", "d1:ai2e1:\xffi1ee"},
                    ParseCase{"d2:b\0i1e1:ai2ee"s, "d1:ai2e2:b\0i1ee"s},
                    // Trailing bytes after the outermost container are ignored.
                    ParseCase{"d1:ai1eeanything", "d1:ai1ee"}, ParseCase{"lexx5:", "le"},
                    // Integers: sign, saturation, empty text, the ':' rule, text ended by the end of input.
                    ParseCase{"d1:ai-42ee", "d1:ai-42ee"},
                    ParseCase{"d1:ai99999999999999999999ee", "d1:ai9223372036854775807ee"},
                    ParseCase{"d1:ai-99999999999999999999ee", "d1:ai-9223372036854775808ee"},
                    ParseCase{"li-9223372036854775808ee", "li-9223372036854775808ee"},
                    ParseCase{"li9223372036854775807ei9223372036854775808ei9223372036854775800ee",
                              "li9223372036854775807ei9223372036854775807ei9223372036854775800ee"},
                    ParseCase{"li-9223372036854775809ei-0ei00042ee", "li-9223372036854775808ei0ei42ee"},
                    ParseCase{"d1:aiee", "d1:ai0ee"}, ParseCase{"d1:ai1234567890123:ee", "d1:ai1234567890123ee"},
                    ParseCase{"d1:ai42:ee", "d1:ai42ee"}, ParseCase{"li5:e", "li5ee"}, ParseCase{"lilee", "li0elee"},
                    // Failures.
                    ParseCase{"", ""}, ParseCase{"i5e", ""}, ParseCase{"3:abc", ""}, ParseCase{"e", ""},
                    ParseCase{"l", ""}, ParseCase{"d", ""}, ParseCase{"d1:ai1e1:ai2ee", ""},  // duplicate key
                    ParseCase{"d2:a\0i1e1:ai2ee"s, ""},                // equal as NUL-terminated keys
                    ParseCase{"d1:ai1e2:ab", ""},                      // end of input inside the dictionary
                    ParseCase{"l1:ax", ""},                            // error token inside a list
                    ParseCase{"d1:ax", ""},                            // ...and inside a dictionary
                    ParseCase{"d1:a5:abce", ""},                       // declared length runs past the end
                    ParseCase{"di1ei2ee", ""},                         // key not a byte string
                    ParseCase{"dlei2ee", ""}, ParseCase{"d1:ae", ""},  // key followed by 'e'
                    ParseCase{"d1:a", ""},                             // key followed by the end
                    ParseCase{"l18446744073709551619:abce", ""},       // length that would wrap around to 3
                    ParseCase{"ld1:ai1", ""}, ParseCase{"li1", ""}));

// A colon that ends an integer is overwritten with 'e' in the caller's memory, so the input must
// be writable. Here the colon after the 13 digits becomes 'e', the next 'e' closes the dictionary
// and the last one is trailing.
TEST(BencParse, ColonIntegerRuleWritesTheEndIntoTheBuffer)
{
    std::string text = "d1:ai1234567890123:ee";
    uint8_t* begin = reinterpret_cast<uint8_t*>(text.data());
    BencParser parser(begin, begin + text.size());
    BencValue result;
    ASSERT_TRUE(ParseBencode(result, parser));
    EXPECT_EQ(text, "d1:ai1234567890123eee");
    EXPECT_EQ(result.Find("a")->Type(), BencType::Int64);
    EXPECT_EQ(result.Find("a")->Integer(), 1234567890123);
}

namespace {

// A tokenizer that hands out the tokens it is given, lengths as declared, as another
// implementation of the interface may.
class ScriptedParser : public IBencParser {
public:
    struct Token {
        BencToken token;
        const uint8_t* data;
        uint64_t length;
    };
    explicit ScriptedParser(std::vector<Token> script) : tokens(std::move(script)) {}
    // Clears both outputs first, so they are defined when the script has run out. From then on
    // every call gives EndOfInput.
    BencToken Next(const uint8_t*& data, uint64_t& length) override
    {
        data = nullptr;
        length = 0;
        if (next == tokens.size()) {
            return BencToken::EndOfInput;
        }
        const Token& t = tokens[next++];
        data = t.data;
        length = t.length;
        return t.token;
    }

private:
    std::vector<Token> tokens;
    size_t next = 0;
};

}  // namespace

// The declared lengths far exceed the four bytes behind the pointer, so the parser must refuse
// them before it copies anything, whether the string is a value, a key or a list item.
TEST(BencParse, LengthsBeyondWhatAStringHoldsFailTheParse)
{
    const uint8_t bytes[] = "xyz";
    std::vector<uint64_t> lengths = {UINT64_MAX, uint64_t{std::string().max_size()} + 1};
    // On a 64-bit build SIZE_MAX + 4 would itself wrap to 3, a length that is valid here, so the
    // case is added only where size_t is narrower.
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        // 2^32 + 3 on x86: cut to size_t it would be a string of 3 bytes.
        lengths.push_back(uint64_t{SIZE_MAX} + 4);
    }
    using T = ScriptedParser::Token;
    for (const uint64_t length : lengths) {
        SCOPED_TRACE(length);
        const T tooLong = {BencToken::String, bytes, length};
        const T key = {BencToken::String, bytes, 1};
        const T dict = {BencToken::DictStart, nullptr, 0};
        const T list = {BencToken::ListStart, nullptr, 0};
        const T end = {BencToken::End, nullptr, 0};
        const std::vector<T> documents[] = {
            {dict, key, tooLong, end},  // a value
            {dict, tooLong, key, end},  // a key
            {list, tooLong, end},       // a list item
        };
        for (const std::vector<T>& tokens : documents) {
            ScriptedParser parser(tokens);
            BencValue result;
            EXPECT_FALSE(ParseBencode(result, parser));
            EXPECT_EQ(result.Type(), BencType::None);
        }
    }
}

// Integer() hides which width is stored and gives 0 when the value is None, so IsInteger() is
// needed to tell a stored 0 from that.
TEST(BencValue, IntegersOfBothTypesReadAlike)
{
    BencValue value;
    value.SetInt32(-5);
    EXPECT_EQ(value.Type(), BencType::Int32);
    EXPECT_TRUE(value.IsInteger());
    EXPECT_EQ(value.Integer(), -5);
    value.SetInt64(INT64_MIN);
    EXPECT_EQ(value.Type(), BencType::Int64);
    EXPECT_EQ(value.Integer(), INT64_MIN);
    value.Reset();
    EXPECT_FALSE(value.IsInteger());
    EXPECT_EQ(value.Integer(), 0);
}

TEST(BencValue, FromTokenRefusesNonValueTokensAndKeepsTheValue)
{
    BencValue value;
    value.SetInt64(9);
    // None of these tokens carries a value. The refusal must leave the 9 in place, unlike a failed
    // ParseBencode, which ends in None.
    for (BencToken token : {BencToken::Error, BencToken::End, BencToken::EndOfInput}) {
        EXPECT_FALSE(value.FromToken(token, nullptr, 0));
        EXPECT_EQ(value.Integer(), 9);
    }
    const uint8_t bytes[] = {'x', 0, 'y'};
    EXPECT_TRUE(value.FromToken(BencToken::String, bytes, 3));
    EXPECT_EQ(*value.AsString(), "x\0y"s);
    EXPECT_TRUE(value.FromToken(BencToken::ListStart, nullptr, 0));
    EXPECT_EQ(Dump(value), "le");
    EXPECT_TRUE(value.FromToken(BencToken::DictStart, nullptr, 0));
    EXPECT_EQ(Dump(value), "de");
}

TEST(BencValue, FindLooksUpDictionariesOnly)
{
    BencValue value;
    EXPECT_EQ(value.Find("a"), nullptr);
    ASSERT_TRUE(Parse("l1:ae", value));
    EXPECT_EQ(value.Find("a"), nullptr);
    EXPECT_EQ(value.FindKey("a"), nullptr);

    // The empty key gives 7, "a" gives 1 and the four-byte key "b\0zz" gives 2. Keys compare up to
    // their first NUL, so "b" and "b\0qq" both find the last one.
    ASSERT_TRUE(Parse("d0:i7e1:ai1e4:b\0zzi2ee"s, value));
    EXPECT_EQ(value.Find(nullptr)->Integer(), 7);  // null name is the empty key
    EXPECT_EQ(value.Find("")->Integer(), 7);
    EXPECT_EQ(value.Find("a")->Integer(), 1);
    EXPECT_EQ(value.Find("b")->Integer(), 2);  // the stored key compares as "b"
    EXPECT_EQ(value.FindKey("b\0qq"s)->Integer(), 2);
    EXPECT_EQ(value.Find("c"), nullptr);

    value.InitDict();
    EXPECT_EQ(Dump(value), "de");
}

// An owner that is missing or not a string gives empty text, not an error. Length prefixes count
// UTF-8 bytes: the five bytes J, c3, b6, r, g become four wide characters.
TEST(BencValue, OwnerAndWideText)
{
    struct Case {
        std::string document;
        std::wstring owner;
    };
    const Case cases[] = {
        {"d5:owner3:bobe", L"bob"},
        {"d5:owneri5ee", L""},
        {"d5:ownerle1:x3:bobe", L""},
        {"d1:x3:bobe", L""},
        {"d5:owner0:e", L""},
        {"d5:owner5:J\xc3\xb6rge", L"J\u00f6rg"},
        {"d5:owner5:ab\0cde"s, L"ab"},  // the text ends at its first NUL
        {"d5:owner4:\xe6\x97\xa5Xe", L"\u65e5X"},
    };
    for (const Case& c : cases) {
        BencValue value;
        ASSERT_TRUE(Parse(c.document, value)) << c.document;
        EXPECT_EQ(value.GetOwner(), c.owner) << c.document;
    }
    BencValue list;
    ASSERT_TRUE(Parse("le", list));
    EXPECT_EQ(list.GetOwner(), L"");
    EXPECT_EQ(list.ToWideText(), L"");
}

// The tree nests a dictionary in a list in a dictionary, so a shallow copy would show once the
// original is reset.
TEST(BencValue, CopiesAreDeepAndMovesLeaveNone)
{
    BencValue original;
    ASSERT_TRUE(Parse("d1:ali1e2:abd1:xleee1:b3:xyze", original));
    const std::string tree = Dump(original);

    BencValue copy(original);
    BencValue assigned;
    assigned = original;
    original.Reset();
    EXPECT_EQ(original.Type(), BencType::None);
    EXPECT_EQ(Dump(copy), tree);
    EXPECT_EQ(Dump(assigned), tree);

    BencValue moved(std::move(copy));
    EXPECT_EQ(copy.Type(), BencType::None);
    EXPECT_EQ(Dump(moved), tree);
    assigned = std::move(moved);
    EXPECT_EQ(moved.Type(), BencType::None);
    EXPECT_EQ(Dump(assigned), tree);

    // The const reference selects copy assignment; the move form follows. Neither may clear the
    // target before it has read the source.
    const BencValue& self = assigned;
    assigned = self;
    EXPECT_EQ(Dump(assigned), tree);
    assigned = std::move(assigned);
    EXPECT_EQ(Dump(assigned), tree);
}

// Each source is owned by the value being assigned, so releasing the old tree before taking over
// the source would read freed memory. The value shrinks from the dictionary to its list under a,
// then to the first item, then to the integer under x.
TEST(BencValue, AssigningFromInsideTheOwnTreeIsSafe)
{
    BencValue value;
    ASSERT_TRUE(Parse("d1:ald1:xi1eee1:b3:xyze", value));
    value = *value.Find("a");
    EXPECT_EQ(Dump(value), "ld1:xi1eee");
    value = std::move(value.AsList()->front());
    EXPECT_EQ(Dump(value), "d1:xi1ee");
    value = std::move(*value.Find("x"));
    EXPECT_EQ(Dump(value), "i1e");
}

}  // namespace
