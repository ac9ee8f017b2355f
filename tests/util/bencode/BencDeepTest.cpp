// Deep documents on a small stack: parsing, copying and freeing never recurse over the tree,
// so 1,000,000 nested containers fit a thread with a 256 KiB stack, as a host's thread may be.

#include "util/bencode/BencValue.h"

#include "support/SmallStack.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr size_t kDepth = 1000000;
// Spread over kDepth levels, 262,144 bytes leave about a quarter of a byte of stack per level, so
// even one tiny stack frame per level would overflow.
constexpr SIZE_T kSmallStack = 256 * 1024;

// Takes the text by non-const reference because the parser works on a writable range and may
// change bytes in it. The text must stay alive and must not be resized while the parser is in use.
bool ParseText(std::string& text, BencValue& result)
{
    uint8_t* begin = reinterpret_cast<uint8_t*>(text.data());
    BencParser parser(begin, begin + text.size());
    return ParseBencode(result, parser);
}

// Depth of the chain of first items / first entries.
size_t ChainDepth(const BencValue& root)
{
    size_t depth = 0;
    // The innermost node is counted too, although it has no child: "llee" gives 2. This is a loop
    // and not a recursion because it also runs on the small stack.
    for (const BencValue* v = &root; v != nullptr; ++depth) {
        if (const BencList* list = v->AsList()) {
            v = list->empty() ? nullptr : &list->front();
        } else if (const BencDict* dict = v->AsDict()) {
            v = dict->empty() ? nullptr : &dict->begin()->second;
        } else {
            v = nullptr;
        }
    }
    return depth;
}

TEST(BencDeep, MillionNestedListsParseCopyAndFreeOnSmallStack)
{
    // Built on the test's own thread; the lambda below only refers to it, and hands its findings
    // back through the locals, which are checked once the small stack is done with.
    std::string text = std::string(kDepth, 'l') + std::string(kDepth, 'e');
    bool parsed = false;
    size_t depth = 0, copyDepth = 0, assignedDepth = 0;
    ASSERT_TRUE(zarn_test::RunOnSmallStack(
        [&] {
            BencValue result;
            parsed = ParseText(text, result);
            depth = ChainDepth(result);
            {
                BencValue copy(result);
                copyDepth = ChainDepth(copy);
                BencValue assigned;
                // A second full copy of the tree, so that the move assignment below has a deep
                // tree to drop.
                assigned = copy;
                assigned = std::move(copy);  // frees the previous deep copy
                assignedDepth = ChainDepth(assigned);
            }  // destroys a deep tree
            result.Reset();
        },
        kSmallStack));
    EXPECT_TRUE(parsed);
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(copyDepth, kDepth);
    EXPECT_EQ(assignedDepth, kDepth);
}

TEST(BencDeep, CutOffDeepDocumentsFailAndAreFreedOnSmallStack)
{
    struct Case {
        const char* name;
        std::string text;
    };
    std::string dicts;
    // Four bytes for each "d1:a" and two for the closing "le".
    dicts.reserve(kDepth * 4 + 2);
    for (size_t i = 0; i < kDepth; ++i) {
        dicts += "d1:a";
    }
    // The inputs fail at different points: at the end of input with every container open, with
    // just the outermost one open, at a bad byte inside the deepest list, and after a complete
    // inner list whose enclosing dictionaries are never ended.
    const Case cases[] = {
        {"only opening", std::string(kDepth, 'l')},
        {"last end missing", std::string(kDepth, 'l') + std::string(kDepth - 1, 'e')},
        {"error at the bottom", std::string(kDepth, 'l') + "x" + std::string(kDepth, 'e')},
        {"dictionaries cut off", dicts + "le"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // Both start with the values that a failed parse must not leave, so the checks pass only
        // if the lambda has really set them.
        bool parsed = true;
        BencType type = BencType::List;
        ASSERT_TRUE(zarn_test::RunOnSmallStack(
            [&] {
                BencValue result;
                parsed = ParseText(text, result);
                type = result.Type();
            },
            kSmallStack))
            << c.name;
        EXPECT_FALSE(parsed) << c.name;
        EXPECT_EQ(type, BencType::None) << c.name;
    }
}

TEST(BencDeep, DeepDictionaryChainParsesAndFreesOnSmallStack)
{
    std::string text;
    text.reserve(kDepth * 5 + 2);
    for (size_t i = 0; i < kDepth; ++i) {
        text += "d1:a";
    }
    text += "le" + std::string(kDepth, 'e');
    bool parsed = false;
    size_t depth = 0;
    ASSERT_TRUE(zarn_test::RunOnSmallStack(
        [&] {
            BencValue result;
            parsed = ParseText(text, result);
            depth = ChainDepth(result);
        },
        kSmallStack));
    EXPECT_TRUE(parsed);
    // The million dictionaries plus the empty list "le" that the innermost one holds under "a".
    EXPECT_EQ(depth, kDepth + 1);
}

}  // namespace
