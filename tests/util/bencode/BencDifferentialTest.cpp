// The library's tree (one arena per parsed or copied tree) against the tree it replaced, where
// every container, entry and string was its own heap block (HeapBencValue.h): on fixed, generated
// and mutated documents both must answer alike, build equal trees, leave equal bytes in the
// buffer, and give equal lookups, copies and subtrees that outlive their tree.

#include "util/bencode/BencValue.h"

#include "BencTestSupport.h"
#include "HeapBencValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

using zarn_test::Printable;

struct Outcome {
    bool parsed = false;
    std::string tree;        // the dump of the result (of type none after a failed parse)
    std::string buffer;      // the input's bytes after the parse
    std::string copy;        // the dump of a copy of the result
    std::string lookups;     // Find of a few keys, and the owner
    std::string firstMoved;  // the first item or entry, moved out before the tree is freed
};

template <typename Value>
std::string Lookups(const Value& tree)
{
    std::string out;
    for (const char* key : {"", "a", "b", "owner", "type", "mode", "k00001", "a\xff"}) {
        const Value* found = tree.Find(key);
        out += found != nullptr ? zarn_test::Dump(*found) : "-";
        out += '|';
    }
    const std::wstring owner = tree.GetOwner();
    return out + std::string(owner.begin(), owner.end());
}

template <typename Value>
Outcome Run(const std::string& document)
{
    Outcome outcome;
    std::string text = document;
    uint8_t* begin = reinterpret_cast<uint8_t*>(text.data());
    BencParser parser(begin, begin + text.size());
    Value tree;
    outcome.parsed = ParseBencode(tree, parser);
    outcome.tree = zarn_test::Dump(tree);
    {
        const Value copy(tree);
        outcome.copy = zarn_test::Dump(copy);
    }
    outcome.lookups = Lookups(tree);
    // A subtree taken out of its tree lives on after the tree (and the buffer) are gone.
    Value moved;
    if (auto* list = tree.AsList(); list != nullptr && !list->empty()) {
        moved = std::move(list->front());
    } else if (auto* dict = tree.AsDict(); dict != nullptr && !dict->empty()) {
        moved = std::move(dict->begin()->second);
    }
    outcome.buffer = text;
    tree.Reset();
    text.assign(text.size(), '#');
    outcome.firstMoved = zarn_test::Dump(moved);
    return outcome;
}

void ExpectSameAsHeapTree(const std::string& document)
{
    const Outcome got = Run<BencValue>(document);
    const Outcome want = Run<heap_tree::BencValue>(document);
    ASSERT_EQ(got.parsed, want.parsed) << Printable(document);
    ASSERT_EQ(got.tree, want.tree) << Printable(document);
    ASSERT_EQ(got.buffer, want.buffer) << Printable(document);
    ASSERT_EQ(got.copy, want.copy) << Printable(document);
    ASSERT_EQ(got.lookups, want.lookups) << Printable(document);
    ASSERT_EQ(got.firstMoved, want.firstMoved) << Printable(document);
}

// Documents of every shape the grammar knows: keys in and out of order, equal keys, short strings
// and strings longer than fit inside a string object, every integer form, nesting.
class Generator {
public:
    explicit Generator(uint32_t seed) : engine(seed) {}

    std::string Document()
    {
        std::string out;
        Container(0, Below(10) < 7, out);
        return out;
    }

    std::string Mutate(std::string document)
    {
        static const char kGrammarBytes[] = "ilde:0123456789-";
        for (uint32_t round = 1 + Below(3); round > 0 && !document.empty(); --round) {
            const size_t at = Below(static_cast<uint32_t>(document.size()));
            switch (Below(4)) {
            case 0:
                document[at] = static_cast<char>(engine());
                break;
            case 1:
                document[at] = kGrammarBytes[Below(sizeof kGrammarBytes - 1)];
                break;
            case 2:
                document.resize(at);
                break;
            default:
                document.insert(at, document.substr(at, 1 + Below(40)));
                break;
            }
        }
        return document;
    }

private:
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine() % n); }

    std::string Bytes(size_t length)
    {
        static const char kAlphabet[] = {'a', 'b', 'e', 'i', 'l', 'd', ':', '0', '9', '\0', '\xff'};
        std::string bytes;
        for (size_t i = 0; i < length; ++i) {
            bytes.push_back(Below(2) == 0 ? kAlphabet[Below(sizeof kAlphabet)] : static_cast<char>(engine()));
        }
        return bytes;
    }

    void String(std::string& out)
    {
        const size_t length = Below(4) == 0 ? 16 + Below(60) : Below(6);
        out.append(std::to_string(length)).append(":").append(Bytes(length));
    }

    void Integer(std::string& out)
    {
        const int64_t value = static_cast<int64_t>((static_cast<uint64_t>(engine()) << 32) | engine()) >> Below(64);
        switch (Below(4)) {
        case 0:
            out.append("i").append(std::to_string(value % 1000000)).append(":");  // the ':' rule
            break;
        case 1:
            out.append("i99999999999999999999e");
            break;
        default:
            out.append("i").append(std::to_string(value)).append("e");
            break;
        }
    }

    void Value(int depth, std::string& out)
    {
        const uint32_t pick = Below(10);
        if (pick < 3) {
            Integer(out);
        } else if (pick < 6) {
            String(out);
        } else {
            Container(depth + 1, pick < 8, out);
        }
    }

    void Container(int depth, bool dict, std::string& out)
    {
        out.push_back(dict ? 'd' : 'l');
        const uint32_t count = depth > 4 ? 0 : Below(7);
        char key[16];
        for (uint32_t i = 0; i < count; ++i) {
            if (dict) {
                // Mostly in order, as writers keep them; now and then out of order, equal or long.
                switch (Below(8)) {
                case 0:
                    String(out);
                    break;
                case 1:
                    std::snprintf(key, sizeof key, "%u", Below(count + 1));
                    out.append(std::to_string(std::string(key).size())).append(":").append(key);
                    break;
                default:
                    std::snprintf(key, sizeof key, "k%05u", i);
                    out.append("6:").append(key);
                    break;
                }
            }
            Value(depth, out);
        }
        out.push_back('e');
    }

    std::mt19937 engine;
};

TEST(BencDifferential, FixedDocumentsParseAsTheHeapTreeDoes)
{
    const std::string documents[] = {
        "de",
        "le",
        "d3:abci5ee",
        "li1e3:abcled1:xi2eee",
        "lllleeee",
        "d1:bi1e1:ai2ee",
        "d1:\xffi1e1:ai2ee",
        "d2:b\0i1e1:ai2ee"s,
        "d1:ai1eeanything",
        "d1:ai-42ee",
        "d1:ai99999999999999999999ee",
        "d1:aiee",
        "d1:ai1234567890123:ee",
        "d1:ai42:ee",
        "li5:e",
        "lilee",
        "",
        "i5e",
        "3:abc",
        "e",
        "l",
        "d",
        "d1:ai1e1:ai2ee",
        "d2:a\0i1e1:ai2ee"s,
        "d1:ai1e2:ab",
        "l1:ax",
        "d1:ax",
        "d1:a5:abce",
        "di1ei2ee",
        "dlei2ee",
        "d1:ae",
        "d1:a",
        "ld1:ai1",
        "li1",
        "d5:owner3:bob4:typei2e4:modei1ee",
        "d5:owner5:J\xc3\xb6rge",
        "d20:a key of twenty b.20:a value of twenty.1:bl30:a string of thirty bytes......ee",
        "d1:ci1e1:bi2e1:ai3e1:bi4ee",        // out of order, then a duplicate
        "d1:bi1e1:ci2e1:ai3e1:di4e1:ci5ee",  // a duplicate of the ordered run after a key out of order
        "d1:bi1e1:ci2e1:ai3e1:di4e1:ai5ee",  // a duplicate of a key out of order
        "d1:bd1:xi1ee1:ai2e1:ai2:e",         // a duplicate before a ':' integer: the buffer keeps the ':'
    };
    for (const std::string& document : documents) {
        ExpectSameAsHeapTree(document);
    }
}

TEST(BencDifferential, GeneratedAndMutatedDocumentsParseAsTheHeapTreeDoes)
{
    Generator generator(20261229);
    for (int i = 0; i < 2000; ++i) {
        const std::string document = generator.Document();
        ExpectSameAsHeapTree(document);
        for (int m = 0; m < 6; ++m) {
            ExpectSameAsHeapTree(generator.Mutate(document));
        }
    }
}

TEST(BencDifferential, LargeDocumentsParseAsTheHeapTreeDoes)
{
    std::string keys = "d";
    char entry[32];
    for (int i = 0; i < 5000; ++i) {
        std::snprintf(entry, sizeof entry, "6:k%05di%de", 4999 - i, i % 10);  // every key out of order
        keys += entry;
    }
    const std::string documents[] = {
        std::string(2000, 'l') + std::string(2000, 'e'),  // as deep as the recursive dump allows
        keys + "e",
        keys + "6:k00017i0ee",  // a duplicate at the end
        "l" + std::string(3000, 'd') + "e",
    };
    for (const std::string& document : documents) {
        ExpectSameAsHeapTree(document);
    }
}

}  // namespace
