// Running out of memory while a tree grows, is copied or is freed, through the test programs'
// counting operator new (support/AllocationLimit).

#include "util/bencode/BencValue.h"

#include "BencTestSupport.h"
#include "support/AllocationLimit.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

using zarn_test::AllocationLimit;
using zarn_test::LiveAllocations;

// Nested containers with strings and duplicate-free keys, 60 levels deep at its deepest.
std::string SampleDocument()
{
    // Each round opens a dictionary, gives it a string under "k" and opens a list under "m". The
    // 60 rounds therefore nest 120 containers around the integer 5, and each "ee" closes one list
    // and its dictionary.
    std::string deep;
    for (int i = 0; i < 60; ++i) {
        deep += "d1:k3:abc1:ml";
    }
    deep += "i5e";
    for (int i = 0; i < 60; ++i) {
        deep += "ee";
    }
    return "d1:ali1e2:abd1:xleee1:b3:xyz1:c" + deep + "e";
}

TEST(BencOutOfMemory, ParseFailsCleanlyAtEveryAllocation)
{
    const std::string document = SampleDocument();
    BencValue reference;
    ASSERT_TRUE(zarn_test::Parse(document, reference));
    const std::string expected = zarn_test::Dump(reference);

    bool succeeded = false;
    for (long allowed = 0; allowed < 100000 && !succeeded; ++allowed) {
        std::string text = document;
        uint8_t* begin = reinterpret_cast<uint8_t*>(text.data());
        BencParser parser(begin, begin + text.size());
        BencValue result;
        const long before = LiveAllocations();
        bool parsed = false;
        bool threw = false;
        {
            AllocationLimit limit(allowed);
            try {
                parsed = ParseBencode(result, parser);
            } catch (...) {
                threw = true;
            }
        }
        ASSERT_FALSE(threw) << "allowed " << allowed;
        if (parsed) {
            succeeded = true;
            // The tree's arena chunks, its strings and the stack of open containers: every one of
            // them was refused once before.
            EXPECT_GT(allowed, 3) << "the allocation limit did not take effect";
            EXPECT_EQ(zarn_test::Dump(result), expected) << "allowed " << allowed;
        } else {
            ASSERT_EQ(result.Type(), BencType::None) << "allowed " << allowed;
            ASSERT_EQ(LiveAllocations(), before) << "leak after a failed parse, allowed " << allowed;
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST(BencOutOfMemory, FreeingNeedsNoMemory)
{
    BencValue tree;
    ASSERT_TRUE(zarn_test::Parse(SampleDocument(), tree));
    BencValue copy(tree);
    // Taken while both trees are alive, so the count must have dropped once they are freed.
    const long before = LiveAllocations();
    {
        AllocationLimit limit(0);
        copy.Reset();
        tree = BencValue();
    }
    EXPECT_EQ(copy.Type(), BencType::None);
    EXPECT_EQ(tree.Type(), BencType::None);
    EXPECT_LT(LiveAllocations(), before);
    BencValue empty;
    EXPECT_EQ(zarn_test::Dump(empty), "<none>");
}

TEST(BencOutOfMemory, FailedCopyThrowsAndLeavesTargetAndMemoryAsBefore)
{
    BencValue tree;
    ASSERT_TRUE(zarn_test::Parse(SampleDocument(), tree));
    const std::string expected = zarn_test::Dump(tree);
    BencValue target;
    // A value that the sample tree cannot be mistaken for, so a target changed by a failed copy is
    // noticed. As it stays in place, each round starts from the same state.
    target.SetInt64(3);
    for (long allowed = 0; allowed < 1000; ++allowed) {
        const long before = LiveAllocations();
        bool threw = false;
        {
            AllocationLimit limit(allowed);
            try {
                target = tree;
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        if (!threw) {
            EXPECT_EQ(zarn_test::Dump(target), expected);
            // The first copy that succeeds ends the test, so the failure below is reached only
            // when all 1000 limits were too low.
            return;
        }
        ASSERT_EQ(target.Integer(), 3) << "allowed " << allowed;
        ASSERT_EQ(LiveAllocations(), before) << "allowed " << allowed;
    }
    ADD_FAILURE() << "copy never succeeded";
}

// Trees freed in one step, and trees changed from inside (freed value by value), give back every
// block: long strings and keys whose bytes lie on the heap, subtrees moved between trees, items
// added after the parse.
TEST(BencOutOfMemory, EveryTreeGivesBackAllItsBlocks)
{
    const std::string longText = "a string too long to live inside the string object";
    const std::string document = "d" + std::to_string(longText.size()) + ":" + longText + "l" +
                                 std::to_string(longText.size()) + ":" + longText + "i7ee1:ali1ed1:xleeee";
    const long before = LiveAllocations();
    {
        BencValue untouched;
        ASSERT_TRUE(zarn_test::Parse(document, untouched));
        BencValue copied(untouched);
        EXPECT_EQ(zarn_test::Dump(copied), zarn_test::Dump(untouched));
    }
    EXPECT_EQ(LiveAllocations(), before);
    {
        BencValue first;
        BencValue second;
        ASSERT_TRUE(zarn_test::Parse(document, first));
        ASSERT_TRUE(zarn_test::Parse(document, second));
        BencValue outside = std::move(*first.Find("a"));  // outlives its tree
        BencList& items = *second.Find(longText.c_str())->AsList();
        items.push_back(std::move(*first.Find(longText.c_str())));  // from one tree into another
        BencValue added;
        ASSERT_TRUE(
            added.FromToken(BencToken::String, reinterpret_cast<const uint8_t*>(longText.data()), longText.size()));
        items.push_back(std::move(added));  // a heap value into a tree
        for (int i = 0; i < 100; ++i) {
            items.emplace_back();  // the list grows beyond what the parse gave it
            items.back().SetInt64(i);
        }
        first.Reset();
        EXPECT_EQ(zarn_test::Dump(outside), "li1ed1:xleee");
        EXPECT_EQ(items.size(), 104u);
    }
    EXPECT_EQ(LiveAllocations(), before);
}

}  // namespace
