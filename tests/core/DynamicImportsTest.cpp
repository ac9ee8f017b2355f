/*
 * Checks how import lists are bound to slots and how a slot is used afterwards. Expected addresses
 * come from GetProcAddress, and slots start with a marker so that an untouched slot can be told
 * from one set to null.
 */
#include "core/DynamicImports.h"

#include <gtest/gtest.h>

namespace {

void* const kUntouched = reinterpret_cast<void*>(0x5a5a);

void* ProcedureOf(const char* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(library), name));
}

int g_bindCalls = 0;
bool CountingBindThatFails()
{
    ++g_bindCalls;
    return false;
}

}  // namespace

TEST(BindDynamicImports, BindsTheClockRoutine)
{
    EXPECT_STREQ(g_dynamicImportNames, "ntdll.dll");
    EXPECT_TRUE(BindDynamicImports());
    EXPECT_EQ(g_dynamicImports[kRtlTimeToSecondsSince1970], ProcedureOf("ntdll.dll", "RtlTimeToSecondsSince1970"));
}

TEST(BindImportList, MissingLibraryLeavesItsSlotsAndStops)
{
    // Each library name is followed by its procedure names, and an empty name ends the group. The
    // null that the compiler appends to the literal forms the empty library name that ends the
    // list.
    const char names[] = "kernel32.dll\0GetTickCount\0\0zarn-no-such-library.dll\0GetTickCount\0\0";
    void* volatile slots[2] = {kUntouched, kUntouched};
    EXPECT_FALSE(BindImportList(names, slots));
    EXPECT_EQ(slots[0], ProcedureOf("kernel32.dll", "GetTickCount"));
    EXPECT_EQ(slots[1], kUntouched);
}

TEST(BindImportList, MissingProcedureStoresNullAndFillsTheOthers)
{
    const char names[] = "kernel32.dll\0GetTickCount\0ZarnNoSuchProcedure\0GetCurrentProcessId\0\0";
    void* volatile slots[3] = {kUntouched, kUntouched, kUntouched};
    EXPECT_FALSE(BindImportList(names, slots));
    EXPECT_EQ(slots[0], ProcedureOf("kernel32.dll", "GetTickCount"));
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(slots[2], ProcedureOf("kernel32.dll", "GetCurrentProcessId"));
}

TEST(BoundImport, UnboundSlotBindsAgainAtEveryUse)
{
    void* volatile slot = nullptr;
    // The counter is a global, so it is reset before counting.
    g_bindCalls = 0;
    EXPECT_EQ(BoundImport(&slot, &CountingBindThatFails), nullptr);
    EXPECT_EQ(BoundImport(&slot, &CountingBindThatFails), nullptr);
    EXPECT_EQ(g_bindCalls, 2);

    // A filled slot must be returned as it is, so the count stays at 2.
    slot = kUntouched;
    EXPECT_EQ(BoundImport(&slot, &CountingBindThatFails), kUntouched);
    EXPECT_EQ(g_bindCalls, 2);
}
