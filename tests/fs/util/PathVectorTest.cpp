#include "fs/util/PathVector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::wstring>;

// Copies the tokens into a plain vector, so that EXPECT_EQ can compare them with a brace list. The
// separator is lost here, so tests that care about it check it separately.
Tokens TokensOf(const TokenVector& v)
{
    return Tokens(v.begin(), v.end());
}

struct ParseCase {
    const wchar_t* path;
    wchar_t separator;  // settled separator
    Tokens tokens;
};

const ParseCase kParseCases[] = {
    {L"C:\\Users\\a\\file.txt", L'\\', {L"C:", L"Users", L"a", L"file.txt"}},
    {L"C:/Users/a", L'/', {L"C:", L"Users", L"a"}},
    {L"C:\\mixed/part", L'/', {L"C:\\mixed", L"part"}},
    {L"dir\\\\x\\", L'\\', {L"dir", L"x"}},
    {L"\\dir\\file", L'\\', {L"dir", L"file"}},
    {L"/usr/lib", L'/', {L"usr", L"lib"}},
    {L"\\\\server\\share\\dir", L'\\', {L"\\", L"server", L"share", L"dir"}},
    {L"\\\\?\\C:\\dir\\file", L'\\', {L"\\\\?\\C:", L"dir", L"file"}},
    {L"\\\\?\\C:", L'\\', {L"\\\\?\\C:"}},
    {L"\\\\?\\C:x", L'\\', {L"\\\\?\\C:"}},
    {L"\\\\?\\UNC\\server\\share\\dir", L'\\', {L"\\\\?\\UNC", L"server", L"share", L"dir"}},
    {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\dir", L'\\', {}},
    {L"\\\\?\\UNC\\x", L'\\', {}},
    {L"\\\\?\\C", L'\\', {L"\\", L"?", L"C"}},
    {L"cloud://a/b/c/d/e", L'/', {L"cloud://a/b/c", L"d", L"e"}},
    {L"cloud:/a//b/c/", L'/', {L"cloud://a/b/c"}},
    {L"cloud://a/b", L'/', {L"cloud://"}},
    {L"cloud:x/a/b/c", L'/', {L"cloud://"}},
    {L"CLOUD://a/b/c", L'/', {L"CLOUD:", L"a", L"b", L"c"}},
    {L"", 0, {}},
};

TEST(PathVector, ParsesTheTableWithDetectedSeparator)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(testing::Message() << "path " << testing::PrintToString(std::wstring(c.path)));
        // Separator 0 asks for detection. The empty row has nothing to detect from and keeps 0.
        PathVector v(c.path, 0);
        EXPECT_EQ(v.separator, c.separator);
        EXPECT_EQ(TokensOf(v), c.tokens);
    }
}

TEST(PathVector, ExplicitSeparatorWinsExceptForCloudPaths)
{
    // With the backslash given, the slash in a/b is an ordinary character; detection would have
    // chosen the slash.
    PathVector backslash(L"C:\\a/b", L'\\');
    EXPECT_EQ(backslash.separator, L'\\');
    EXPECT_EQ(TokensOf(backslash), (Tokens{L"C:", L"a/b"}));

    // A cloud path overrides the given backslash, so Join has to be called with the vector's own
    // separator and not with the one passed in.
    PathVector cloud(L"cloud://a/b/c/d", L'\\');
    EXPECT_EQ(cloud.separator, L'/');
    EXPECT_EQ(TokensOf(cloud), (Tokens{L"cloud://a/b/c", L"d"}));
    EXPECT_EQ(cloud.Join(cloud.separator), L"cloud://a/b/c/d");

    PathVector emptyKeepsGiven(L"", L'/');
    EXPECT_EQ(emptyKeepsGiven.separator, L'/');
    EXPECT_TRUE(emptyKeepsGiven.empty());
}

TEST(PathVector, JoinRebuildsNormalisedPathsAndPrefixes)
{
    struct JoinCase {
        const wchar_t* path;
        // Number of leading tokens to join. 0 means all of them, and a count beyond the end, such
        // as 7 for three tokens, also gives the whole path.
        unsigned count;
        const wchar_t* joined;
    };
    const JoinCase cases[] = {
        {L"C:\\dir\\", 0, L"C:\\dir"},
        {L"C:\\", 0, L"C:"},
        {L"\\\\server\\share", 1, L"\\"},
        {L"\\\\server\\share", 2, L"\\\\server"},
        {L"\\\\server\\share", 3, L"\\\\server\\share"},
        {L"\\\\server\\share", 7, L"\\\\server\\share"},
        {L"\\\\?\\C:\\folder\\x", 2, L"\\\\?\\C:\\folder"},
        {L"\\\\?\\UNC\\server\\share", 0, L"\\\\?\\UNC\\server\\share"},
        {L"a\\\\b\\\\\\c", 0, L"a\\b\\c"},
        {L"", 0, L""},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.path)) << " count " << c.count);
        // The separator is given, so that the empty row has one as well.
        PathVector v(c.path, L'\\');
        EXPECT_EQ(v.Join(v.separator, c.count), c.joined);
    }
}

TEST(PathVector, VolumeRootAndUnc)
{
    struct RootCase {
        const wchar_t* path;
        const wchar_t* root;
        bool unc;
    };
    const RootCase cases[] = {
        {L"C:\\x", L"C:", false},
        {L"\\\\?\\C:\\x", L"C:", false},
        {L"\\\\server\\share\\x", L"\\\\server\\share", true},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share", true},
        {L"\\\\server\\share", L"\\\\server\\share", true},
        {L"\\\\server", L"", true},
        {L"dir\\x", L"", false},
        {L"ab\\x", L"ab", false},
        {L"cloud://a/b/c/d", L"", false},
        {L"", L"", false},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        PathVector v(c.path, 0);
        EXPECT_EQ(v.VolumeRoot(), c.root);
        EXPECT_EQ(v.IsUnc(), c.unc);
    }
}

TEST(PathVector, EqualsComparesSeparatorCountAndExactTokens)
{
    // Only the parsed form counts: the doubled and the trailing backslash leave the same tokens
    // C:, a and b.
    EXPECT_TRUE(PathVector(L"C:\\a\\b", 0).Equals(PathVector(L"C:\\a\\\\b\\", 0)));
    // Under '/' the text C:\a is a single token, so here the count differs as well as the
    // separator.
    EXPECT_FALSE(PathVector(L"C:\\a", L'\\').Equals(PathVector(L"C:\\a", L'/')));
    EXPECT_FALSE(PathVector(L"C:\\a", 0).Equals(PathVector(L"C:\\A", 0)));
    EXPECT_FALSE(PathVector(L"C:\\a", 0).Equals(PathVector(L"C:\\a\\b", 0)));
    EXPECT_TRUE(PathVector(L"", L'\\').Equals(PathVector(L"", L'\\')));
    // Neither side has tokens, so the separator alone makes them unequal.
    EXPECT_FALSE(PathVector(L"", L'\\').Equals(PathVector(L"", 0)));
}

TEST(PathVector, CopiesAreDeepAndKeepTheSeparator)
{
    PathVector original(L"C:/a/b", 0);
    PathVector copy = original;
    // If the two vectors shared storage, this write would show in the original.
    copy[1] = L"changed";
    EXPECT_EQ(original[1], L"a");
    EXPECT_EQ(copy.separator, L'/');
    EXPECT_FALSE(copy.NoOpA());

    // Parsing again replaces the tokens and keeps the settled separator.
    copy.Parse(L"x/y");
    EXPECT_EQ(TokensOf(copy), (Tokens{L"x", L"y"}));
    EXPECT_EQ(TokensOf(original), (Tokens{L"C:", L"a", L"b"}));
}

TEST(TokenVector, SplitAppendsAndParseReplaces)
{
    TokenVector v(L"/a//b/", L'/');
    EXPECT_EQ(TokensOf(v), (Tokens{L"a", L"b"}));
    v.Split(L"c");
    EXPECT_EQ(TokensOf(v), (Tokens{L"a", L"b", L"c"}));
    v.Parse(L"x/y");
    EXPECT_EQ(TokensOf(v), (Tokens{L"x", L"y"}));
    // The length 7 carries the NUL and r/s into the string; without it the constructor would stop
    // at the NUL and Parse would never see the rest.
    v.Parse(std::wstring(L"p/q\0r/s", 7));  // a text ends at its first NUL
    EXPECT_EQ(TokensOf(v), (Tokens{L"p", L"q"}));

    TokenVector unsettled(L"a/b", 0);  // no separator yet: the text is one token
    EXPECT_EQ(TokensOf(unsettled), (Tokens{L"a/b"}));
}

TEST(CloudPath, ParsesFieldsAndRemainder)
{
    CloudPathParts parts = ParseCloudPath(L"cloud://a/b/c/d/e");
    EXPECT_EQ(parts.first, L"a");
    EXPECT_EQ(parts.second, L"b");
    EXPECT_EQ(parts.third, L"c");
    EXPECT_EQ(parts.remainder, L"d/e");
    EXPECT_EQ(parts.remainderTokens, (Tokens{L"d", L"e"}));

    // One slash behind the colon is accepted as well as two.
    CloudPathParts single = ParseCloudPath(L"cloud:/a/b/c/d/e");
    EXPECT_EQ(single.remainder, L"d/e");

    // Parsing is all or nothing: with a field missing, no slash behind the colon or capitals in
    // the scheme, even the fields that could be read stay empty.
    for (const wchar_t* malformed : {L"cloud://a/b", L"cloud:x/a/b/c", L"CLOUD://a/b/c/d", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(malformed)));
        CloudPathParts none = ParseCloudPath(malformed);
        EXPECT_TRUE(none.first.empty() && none.second.empty() && none.third.empty());
        EXPECT_TRUE(none.remainder.empty() && none.remainderTokens.empty());
    }
}

TEST(CloudPath, RootAndPrefixAreExact)
{
    EXPECT_EQ(CloudRoot(L"a", L"b", L"c"), L"cloud://a/b/c");
    // Three empty fields give the bare scheme, while an empty third field alone keeps the slash in
    // front of it.
    EXPECT_EQ(CloudRoot(L"", L"", L""), L"cloud://");
    EXPECT_EQ(CloudRoot(L"x", L"y", L""), L"cloud://x/y/");

    EXPECT_TRUE(IsCloudPath(L"cloud:"));
    // Only the prefix cloud: is tested, so this passes although ParseCloudPath finds no fields in
    // such a text.
    EXPECT_TRUE(IsCloudPath(L"cloud:x"));
    EXPECT_FALSE(IsCloudPath(L"cloud"));
    EXPECT_FALSE(IsCloudPath(L"Cloud://a/b/c"));
}

TEST(PathText, FileNamePart)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* name;
    };
    // Both slashes end a folder part, a colon does not. A text ending in a separator has an empty
    // name.
    const Case cases[] = {
        {L"a\\b.txt", L"b.txt"}, {L"name", L"name"}, {L"a\\", L""},
        {L"C:name", L"C:name"},  {L"a/b\\c", L"c"},  {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        const wchar_t* part = FileNamePart(c.text);
        EXPECT_EQ(std::wstring(part), c.name);
        // A pointer into the caller's text, not a copy.
        EXPECT_EQ(part, c.text + std::wcslen(c.text) - std::wcslen(c.name));
    }
}

TEST(PathText, ExtensionPart)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* extension;  // null: no extension
    };
    // Only a dot behind the last separator counts, so a.b\c has no extension. A final dot gives an
    // empty extension, which is a different answer from null.
    const Case cases[] = {
        {L"a\\b.tar.gz", L"gz"}, {L"a.b\\c", nullptr}, {L"file.", L""}, {L".profile", L"profile"},
        {L"noext", nullptr},     {L"a.b/c", nullptr},  {L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        const wchar_t* part = ExtensionPart(c.text);
        if (c.extension == nullptr) {
            EXPECT_EQ(part, nullptr);
        } else {
            // Must stop the test here, because building a std::wstring from null is undefined.
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(std::wstring(part), c.extension);
            // The result has to point into the text itself: for a\b.tar.gz that is 10 - 2 = 8
            // characters from its start.
            EXPECT_EQ(part, c.text + std::wcslen(c.text) - std::wcslen(c.extension));
        }
    }
}

}  // namespace
