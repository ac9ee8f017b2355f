#include "core/CriticalSectionGuard.h"
#include "support/TestThread.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class Section {
public:
    Section() { InitializeCriticalSection(&section); }
    ~Section() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION* get() { return &section; }

    // Whether any thread holds the section, asked from another thread.
    bool HeldElsewhere()
    {
        bool entered = false;
        zarn_test::TestThread probe([&] {
            entered = TryEnterCriticalSection(&section) != FALSE;
            if (entered) {
                LeaveCriticalSection(&section);
            }
        });
        probe.Join();
        return !entered;
    }

private:
    CRITICAL_SECTION section;
};

}  // namespace

TEST(CriticalSectionGuard, HoldsForTheScope)
{
    Section section;
    {
        CriticalSectionGuard guard(section.get());
        EXPECT_TRUE(guard.held);
        EXPECT_TRUE(section.HeldElsewhere());
    }
    EXPECT_FALSE(section.HeldElsewhere());
}

TEST(CriticalSectionGuard, EarlyLeaveLeavesOnce)
{
    Section section;
    EnterCriticalSection(section.get());  // an outer hold that must survive the guard
    {
        CriticalSectionGuard guard(section.get());  // nested entry on the same thread
        guard.Leave();
        EXPECT_FALSE(guard.held);
        // The outer hold and the guard make two entries, and the first Leave brings them down to
        // one. If this second call left again, the count would reach zero and the next check would
        // find the section free.
        guard.Leave();
        EXPECT_TRUE(section.HeldElsewhere());
    }
    EXPECT_TRUE(section.HeldElsewhere());
    LeaveCriticalSection(section.get());
    EXPECT_FALSE(section.HeldElsewhere());
}

TEST(CriticalSectionGuard, LeavesWhenAnExceptionEndsTheScope)
{
    Section section;
    try {
        CriticalSectionGuard guard(section.get());
        throw std::runtime_error("scope ends");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(section.HeldElsewhere());
}

TEST(CriticalSectionGuard, OptionalFormWithoutSectionDoesNothing)
{
    {
        CriticalSectionGuard guard(nullptr, CriticalSectionGuard::Optional{});
        EXPECT_FALSE(guard.held);
        guard.LeaveOptional();
    }
    Section section;
    {
        CriticalSectionGuard guard(section.get(), CriticalSectionGuard::Optional{});
        EXPECT_TRUE(guard.held);
        EXPECT_TRUE(section.HeldElsewhere());
        guard.LeaveOptional();
        EXPECT_FALSE(section.HeldElsewhere());
    }
    EXPECT_FALSE(section.HeldElsewhere());
}
