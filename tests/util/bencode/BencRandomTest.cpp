// Randomised documents with a fixed seed. Generated documents (this file's own encoder, using
// every encoding the grammar allows for a value) must parse to the tree they were made from.
// Mutated ones (bytes changed, cut, duplicated) must never read or write outside their range
// and must fail or succeed exactly as a plain recursive reading of the grammar says, with the
// same tree and the same bytes written into the buffer.

#include "util/bencode/BencValue.h"

#include "BencTestSupport.h"
#include "GuardedBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using zarn_test::Printable;

// ---- the test's own value model and its canonical form -------------------------------------

struct Node {
    // Selects which one of the fields below counts; the others keep their defaults and are
    // ignored.
    enum Kind { Integer, String, List, Dict } kind = Integer;
    int64_t integer = 0;
    std::string bytes;
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> entries;  // any order
};

bool KeyLess(const std::string& a, const std::string& b)
{
    // Compares up to the first NUL, so "a\0b" and "a\0c" are the same key. The generator, the
    // canonical form and the reference reader share this order, and they must agree on it with the
    // parser for the trees to match.
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

// The same text as zarn_test::Dump gives for the equal BencValue tree.
std::string Canonical(const Node& node)
{
    switch (node.kind) {
    case Node::Integer:
        return std::string("i").append(std::to_string(node.integer)).append("e");
    case Node::String:
        return std::to_string(node.bytes.size()).append(":").append(node.bytes);
    case Node::List: {
        std::string out = "l";
        for (const Node& item : node.items) {
            out.append(Canonical(item));
        }
        return out.append("e");
    }
    case Node::Dict: {
        // Sorts pointers, so that neither the model's entries are reordered nor whole subtrees
        // copied.
        std::vector<const std::pair<std::string, Node>*> sorted;
        for (const auto& entry : node.entries) {
            sorted.push_back(&entry);
        }
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return KeyLess(a->first, b->first); });
        std::string out = "d";
        for (const auto* entry : sorted) {
            // The full key is written, with any bytes after a NUL, although the sorting ignored
            // those.
            out.append(std::to_string(entry->first.size())).append(":").append(entry->first);
            out.append(Canonical(entry->second));
        }
        return out.append("e");
    }
    }
    return "";
}

// ---- generator and encoder -----------------------------------------------------------------------

class Random {
public:
    explicit Random(uint32_t seed) : engine(seed) {}
    // n must not be 0. The result lies in 0 to n - 1.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine() % n); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    uint64_t Bits64() { return (static_cast<uint64_t>(engine()) << 32) | engine(); }
    uint8_t Byte() { return static_cast<uint8_t>(engine()); }

private:
    std::mt19937 engine;  // fully specified by the standard: the same sequence everywhere
};

std::string Digits(uint64_t magnitude)
{
    return std::to_string(magnitude);
}

// One integer and one of its encodings; the model holds the value the grammar gives.
void MakeInteger(Random& random, Node& node, std::string& out)
{
    node.kind = Node::Integer;
    // One case in ten each for a number out of range, the largest, the smallest and a random
    // 64-bit value; the remaining six give small numbers.
    const uint32_t pick = random.Below(10);
    if (pick == 0) {
        // Beyond the 64-bit range: reads as the nearest limit.
        const bool negative = random.Chance(50);
        node.integer = negative ? INT64_MIN : INT64_MAX;
        // The literal is 2^63, one above INT64_MAX, and with a minus sign it is INT64_MIN itself.
        // Adding to it or appending up to three more digits only moves further out, so the
        // expected limit holds for each draw.
        out.append(negative ? "i-" : "i").append(std::to_string(9223372036854775808ull + random.Below(1000000)));
        out.append(std::string(random.Below(4), '7')).append("e");
        return;
    }
    int64_t value = 0;
    switch (pick) {
    case 1:
        value = INT64_MAX;
        break;
    case 2:
        value = INT64_MIN;
        break;
    case 3:
        value = static_cast<int64_t>(random.Bits64());
        break;
    default:
        // From -1000 to 999.
        value = static_cast<int64_t>(random.Below(2000)) - 1000;
        break;
    }
    node.integer = value;
    const bool negative = value < 0;
    // Negated as unsigned because INT64_MIN has no positive counterpart in int64_t: 0 - 2^63 wraps
    // to 2^63, which is the magnitude wanted.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = Digits(magnitude);
    const std::string sign = negative ? "-" : "";
    const size_t textLength = sign.size() + digits.size();
    const uint32_t form = random.Below(4);
    // The zeros go between sign and digits: -42 has 3 bytes of text, gets 10 zeros and becomes
    // "i-000000000042:". With fewer than 13 bytes before the ':', the 13-byte cut would take in
    // bytes of whatever follows in the document. Longer numbers fall through to the plain form.
    if (form == 0 && textLength <= 13) {
        // Exactly 13 text bytes ended by ':' read as if the ':' were an 'e'.
        out.append("i").append(sign).append(13 - textLength, '0').append(digits).append(":");
    } else if (form == 1) {
        // Up to four leading zeros, which do not change the value.
        out.append("i").append(sign).append(random.Below(5), '0').append(digits).append("e");
    } else if (form == 2 && value == 0) {
        // Minus zero reads as plain 0, the value already stored in the model.
        out.append("i-0e");
    } else {
        out.append("i").append(sign).append(digits).append("e");
    }
}

std::string RandomBytes(Random& random, size_t length)
{
    // Mostly bytes that look like grammar, so that strings read at a wrong offset would be taken
    // for tokens, plus NUL and 0xff. It is a list of characters and not a literal, so sizeof gives
    // exactly the number of entries.
    static const char kAlphabet[] = {'a', 'b', 'e', 'i', 'l', 'd', ':', '0', '9', '-', '\0', '\xff', ' '};
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
        bytes.push_back(random.Chance(50) ? kAlphabet[random.Below(sizeof kAlphabet)]
                                          : static_cast<char>(random.Byte()));
    }
    return bytes;
}

void EncodeString(Random& random, const std::string& bytes, std::string& out)
{
    // One to three zeros in a fifth of the strings, as in "003:abc" for a length of 3.
    out.append(random.Chance(20) ? random.Below(3) + 1 : 0, '0');  // leading zeros are allowed
    out.append(std::to_string(bytes.size())).append(":").append(bytes);
}

// Needed up front because containers and values generate each other.
void MakeValue(Random& random, int depth, Node& node, std::string& out);

// Fills the model and appends its encoding side by side, so the two describe the same tree. Node
// must be freshly made, as entries are added to what it holds.
void MakeContainer(Random& random, int depth, bool dict, Node& node, std::string& out)
{
    node.kind = dict ? Node::Dict : Node::List;
    out.push_back(dict ? 'd' : 'l');
    // Ends the recursion: the document itself is at depth 0, and containers at depth 6 are left
    // empty.
    const uint32_t count = depth > 5 ? 0 : random.Below(6);
    std::set<std::string, decltype(&KeyLess)> keys(&KeyLess);
    for (uint32_t i = 0; i < count; ++i) {
        if (dict) {
            std::string key = RandomBytes(random, random.Below(4));
            if (!keys.insert(key).second) {
                // A repeated key would make the whole document fail to parse, so it is left out of
                // both the model and the text. The container then has fewer than count entries.
                continue;  // equal as NUL-terminated keys: a duplicate
            }
            EncodeString(random, key, out);
            node.entries.emplace_back(key, Node());
            // The reference to the new entry stays good during the call, since deeper calls add
            // only to that entry's own node and not to this vector.
            MakeValue(random, depth + 1, node.entries.back().second, out);
        } else {
            node.items.emplace_back();
            MakeValue(random, depth + 1, node.items.back(), out);
        }
    }
    out.push_back('e');
}

void MakeValue(Random& random, int depth, Node& node, std::string& out)
{
    const uint32_t pick = random.Below(10);
    if (pick < 3) {
        MakeInteger(random, node, out);
    } else if (pick < 6) {
        node.kind = Node::String;
        // One string in twenty may reach 299 bytes, which also gives length prefixes of three
        // digits.
        node.bytes = RandomBytes(random, random.Chance(5) ? random.Below(300) : random.Below(12));
        EncodeString(random, node.bytes, out);
    } else {
        MakeContainer(random, depth, pick < 8, node, out);
    }
}

// ---- a plain recursive reading of the grammar ----------------------------------------------------

class ReferenceReader {
public:
    // Works on the caller's string itself: Next changes bytes in it as the parser does in its
    // buffer, and the test compares the two afterwards. The string must outlive the reader.
    explicit ReferenceReader(std::string& buffer) : buf(buffer) {}

    // The canonical form of the document's tree, or nothing when it does not parse.
    std::optional<std::string> Read()
    {
        std::string text;
        const char first = Next(text);
        // The document has to be a list or a dictionary; a lone integer or string does not count.
        // Reading stops at the end of that container, so bytes after it are not looked at.
        if (first != 'l' && first != 'd') {
            return std::nullopt;
        }
        std::string out;
        if (!ReadContainer(first, out)) {
            return std::nullopt;
        }
        return out;
    }

private:
    // Token kinds: 'i' integer, 's' string, 'l' 'd' 'e', '!' error, '$' end of input.
    char Next(std::string& text)
    {
        const size_t n = buf.size();
        // The position stays put, so asking again gives '$' again.
        if (pos == n) {
            return '$';
        }
        const char c = buf[pos++];
        if (c == 'l' || c == 'd' || c == 'e') {
            return c;
        }
        if (c == 'i') {
            // The text may turn out empty or just "-", as in "ie"; that is still an integer token,
            // and ReadValue makes 0 of it.
            const size_t p = pos;
            size_t q = p;
            if (q < n && buf[q] == '-') {
                ++q;
            }
            while (q < n && IsDigit(buf[q])) {
                ++q;
            }
            // Digits that reach the end of input are accepted without an ending byte.
            if (q == n) {
                text = buf.substr(p, q - p);
                pos = q;
            } else if (buf[q] == 'e') {
                text = buf.substr(p, q - p);
                pos = q + 1;
            } else if (buf[q] == ':' && n - p > 13) {
                text = buf.substr(p, 13);
                buf[p + 13] = 'e';
                pos = p + 14;
            } else if (buf[q] == ':') {
                text = buf.substr(p, q - p);
                buf[q] = 'e';
                pos = q + 1;
            } else {
                text = buf.substr(p, q - p);
                // The odd byte is not consumed; the next call meets it, so "i4le" gives an
                // integer, a list start and an end.
                pos = q;
            }
            return 'i';
        }
        if (IsDigit(c)) {
            const size_t start = pos - 1;
            while (pos < n && IsDigit(buf[pos])) {
                ++pos;
            }
            if (pos == n || buf[pos] != ':') {
                return '!';
            }
            std::string digits = buf.substr(start, pos - start);
            ++pos;
            // For a length of zeros only, find_first_not_of gives npos; the min turns that into
            // "erase everything", and the empty rest means 0.
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
            if (digits.size() > 18) {
                return '!';  // no test document comes near 10^18 bytes
            }
            const uint64_t length = digits.empty() ? 0 : std::stoull(digits);
            // Compared with the bytes that are left instead of adding length to pos, so the sum
            // cannot wrap around.
            if (length > n - pos) {
                return '!';
            }
            text = buf.substr(pos, length);
            pos += length;
            return 's';
        }
        return '!';
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // The value of one token; false for tokens that are no value.
    bool ReadValue(char token, const std::string& text, std::string& out)
    {
        if (token == 'i') {
            // strtoll gives the nearest limit for numbers out of range, 0 for empty text or a lone
            // "-", and stops at the first byte that is no digit, so the 13-byte text
            // "42:abcdefghij" reads as 42.
            out.append("i").append(std::to_string(std::strtoll(text.c_str(), nullptr, 10))).append("e");
            return true;
        }
        if (token == 's') {
            out.append(std::to_string(text.size())).append(":").append(text);
            return true;
        }
        if (token == 'l' || token == 'd') {
            return ReadContainer(token, out);
        }
        return false;
    }

    // Called after the opening token has been consumed, and consumes the matching 'e'. On failure
    // out is left half written, and Read throws it away.
    bool ReadContainer(char kind, std::string& out)
    {
        std::vector<std::pair<std::string, std::string>> entries;  // key, canonical value
        out.push_back(kind);
        for (;;) {
            std::string text;
            const char token = Next(text);
            if (token == 'e') {
                break;
            }
            if (kind == 'l') {
                // End of input and errors are no values either, so a list that is never closed
                // fails here.
                if (!ReadValue(token, text, out)) {
                    return false;
                }
                continue;
            }
            if (token != 's') {
                return false;
            }
            std::string valueText;
            // The value's token is read before the duplicate check because reading it can change
            // the buffer: after a repeated key, "i42:" still turns into "i42e". The contents of a
            // container value, however, are not read for a repeated key. Swapping these steps
            // would give a different buffer for some failing documents.
            const char valueToken = Next(valueText);
            if (valueToken == '!' || valueToken == 'e' || valueToken == '$') {
                return false;
            }
            for (const auto& entry : entries) {
                if (std::strcmp(entry.first.c_str(), text.c_str()) == 0) {
                    return false;  // duplicate key
                }
            }
            // Kept apart from out until the end, since entries are written in key order and not in
            // the order they are read.
            std::string value;
            if (!ReadValue(valueToken, valueText, value)) {
                return false;
            }
            entries.emplace_back(text, value);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
        for (const auto& [key, value] : entries) {
            out.append(std::to_string(key.size())).append(":").append(key).append(value);
        }
        out.push_back('e');
        return true;
    }

    std::string& buf;
    size_t pos = 0;
};

// ---- mutations -----------------------------------------------------------------------------------

std::string Mutate(Random& random, std::string doc)
{
    // The terminating NUL is left out of the draw by the "- 1" below.
    static const char kGrammarBytes[] = "ilde:0123456789-";
    const uint32_t rounds = 1 + random.Below(3);
    // Stops once a cut has emptied the text, because Below(0) would divide by zero.
    for (uint32_t round = 0; round < rounds && !doc.empty(); ++round) {
        const size_t at = random.Below(static_cast<uint32_t>(doc.size()));
        switch (random.Below(4)) {
        case 0:  // change a byte to any value
            doc[at] = static_cast<char>(random.Byte());
            break;
        case 1:  // change a byte to one that means something to the grammar
            doc[at] = kGrammarBytes[random.Below(sizeof kGrammarBytes - 1)];
            break;
        case 2:  // cut
            doc.resize(at);
            break;
        default: {  // duplicate a slice in place
            // At least 1 and at most 40 bytes, never past the end: at is below the size, so
            // something is left to copy.
            const size_t length = 1 + random.Below(static_cast<uint32_t>(std::min<size_t>(doc.size() - at, 40)));
            doc.insert(at, doc.substr(at, length));
            break;
        }
        }
    }
    return doc;
}

struct Outcome {
    bool parsed = false;
    std::string tree;
    std::string bufferAfter;
    bool fillIntact = true;
};

// Parses a copy of the document in a guarded buffer and gathers all that the test compares. After
// a failed parse the tree is empty text if the result was reset; otherwise it is a marker that
// matches no expected text.
Outcome ParseGuarded(const std::string& doc)
{
    zarn_test::GuardedBuffer buffer(doc);
    Outcome outcome;
    if (!buffer.Valid()) {
        ADD_FAILURE() << "no guarded buffer";
        return outcome;
    }
    BencParser parser(buffer.begin(), buffer.end());
    BencValue result;
    outcome.parsed = ParseBencode(result, parser);
    outcome.tree = outcome.parsed ? zarn_test::Dump(result) : (result.Type() == BencType::None ? "" : "<not reset>");
    outcome.bufferAfter = buffer.Bytes();
    outcome.fillIntact = buffer.FillIntact();
    return outcome;
}

TEST(BencRandom, GeneratedAndMutatedDocumentsFollowTheGrammar)
{
    // The fixed seed makes a failing document number reproducible. Adding or removing a draw
    // anywhere changes all documents after it.
    Random random(20240611);
    constexpr int kDocuments = 1500;
    // 12,000 mutants in all, of which the checks at the end want more than 750 of each outcome.
    constexpr int kMutantsPerDocument = 8;
    int mutantsParsed = 0;
    int mutantsFailed = 0;
    for (int i = 0; i < kDocuments; ++i) {
        Node model;
        std::string doc;
        MakeContainer(random, 0, random.Chance(70), model, doc);
        if (random.Chance(20)) {
            doc += RandomBytes(random, random.Below(10));  // trailing bytes are never read
        }
        const std::string expected = Canonical(model);

        const Outcome outcome = ParseGuarded(doc);
        ASSERT_TRUE(outcome.parsed) << "document " << i << ": " << Printable(doc);
        ASSERT_EQ(outcome.tree, expected) << "document " << i << ": " << Printable(doc);
        std::string referenceBuffer = doc;
        // Checks the reference reader against the model as well, so that its verdict on the
        // mutants, for which no model exists, has something to stand on.
        ASSERT_EQ(ReferenceReader(referenceBuffer).Read(), std::optional<std::string>(expected)) << Printable(doc);
        ASSERT_EQ(outcome.bufferAfter, referenceBuffer) << Printable(doc);

        for (int m = 0; m < kMutantsPerDocument; ++m) {
            const std::string mutant = Mutate(random, doc);
            // The reader changes its buffer, so it gets a copy and the parser starts from the
            // untouched mutant.
            std::string reference = mutant;
            const std::optional<std::string> want = ReferenceReader(reference).Read();
            const Outcome got = ParseGuarded(mutant);
            ASSERT_EQ(got.parsed, want.has_value()) << "mutant of document " << i << ": " << Printable(mutant);
            // A parsed tree is at least "le" or "de", so empty text can only stand for a failed
            // parse.
            ASSERT_EQ(got.tree, want.value_or("")) << "mutant of document " << i << ": " << Printable(mutant);
            ASSERT_EQ(got.bufferAfter, reference) << "mutant of document " << i << ": " << Printable(mutant);
            ASSERT_TRUE(got.fillIntact) << Printable(mutant);
            (got.parsed ? mutantsParsed : mutantsFailed) += 1;
        }
    }
    // Both outcomes must be well represented, or the mutations test little.
    EXPECT_GT(mutantsParsed, kDocuments / 2);
    EXPECT_GT(mutantsFailed, kDocuments / 2);
}

}  // namespace
