/*
 * Checks UTF-8 conversion against known bytes and the user name against GetUserNameW.
 */
#include "core/TextConversion.h"
#include "core/UserName.h"

#include <gtest/gtest.h>

TEST(ToUtf8, ConvertsUtf16ToUtf8)
{
    EXPECT_EQ(ToUtf8(L""), "");
    EXPECT_EQ(ToUtf8(L"plain"), "plain");
    EXPECT_EQ(ToUtf8(L"\u00e9"), "\xc3\xa9");
    // The literal is split because b is a hex digit and would extend the \xac escape.
    EXPECT_EQ(ToUtf8(L"a\u20acb"),
              "a\xe2\x82\xac"
              "b");
    EXPECT_EQ(ToUtf8(L"\xd83d\xde00"), "\xf0\x9f\x98\x80");  // a surrogate pair is one code point
}

TEST(CurrentUserName, IsWhatGetUserNameAnswers)
{
    wchar_t expected[257] = {};
    DWORD size = 257;
    ASSERT_TRUE(GetUserNameW(expected, &size));
    std::wstring name = CurrentUserName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name, expected);
}
