#include "fs/util/PathVector.h"

#include <cstddef>
#include <cwchar>
#include <string_view>
#include <utility>

namespace {

constexpr std::wstring_view kCloudPrefix = L"cloud:";
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongPathUncPrefix = L"\\\\?\\UNC\\";
// Stored as the root token without the prefix's last backslash, because Join puts that one back.
constexpr std::wstring_view kLongPathUncRoot = L"\\\\?\\UNC";
constexpr std::wstring_view kUncMarker = L"\\";
constexpr std::size_t kLongPathDriveRootLength = 6;  // \\?\C:

// A text as far as its first NUL: paths are texts, an embedded NUL ends them.
std::wstring_view UpToNul(const std::wstring& text)
{
    std::wstring_view view(text);
    return view.substr(0, view.find(L'\0'));
}

bool StartsWith(std::wstring_view text, std::wstring_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool IsPathSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

}  // namespace

TokenVector::TokenVector(const std::wstring& text, wchar_t separator) : separator(separator)
{
    Split(text);
}

TokenVector::~TokenVector() = default;

void TokenVector::Parse(const std::wstring& text)
{
    clear();
    Split(text);
}

void TokenVector::Split(const std::wstring& text)
{
    std::wstring_view rest = UpToNul(text);
    if (rest.empty()) {
        return;
    }
    if (separator == 0) {
        // No separator settled: the whole text is one token.
        emplace_back(rest);
        return;
    }
    for (std::size_t at = rest.find(separator); at != std::wstring_view::npos; at = rest.find(separator)) {
        if (at != 0) {
            emplace_back(rest.substr(0, at));
        }
        rest.remove_prefix(at + 1);
    }
    if (!rest.empty()) {
        emplace_back(rest);
    }
}

std::wstring TokenVector::Join(wchar_t joinSeparator, unsigned count) const
{
    std::wstring joined;
    joined.reserve(256);
    // A count beyond the size is clamped to all tokens, so the loop never indexes past the end.
    if (count == 0 || count > size()) {
        count = static_cast<unsigned>(size());
    }
    for (unsigned i = 0; i < count; ++i) {
        if (i != 0) {
            joined += joinSeparator;
        }
        joined += (*this)[i];
    }
    return joined;
}

bool TokenVector::Equals(const TokenVector& other) const
{
    if (separator != other.separator || size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] != other[i]) {
            return false;
        }
    }
    return true;
}

// The base gets an empty text because a virtual call from its constructor would not reach this
// class's Parse; the real path is tokenized once the base exists.
PathVector::PathVector(const std::wstring& path, wchar_t separator) : TokenVector(L"", separator)
{
    PathVector::Parse(path);
}

PathVector::~PathVector() = default;

bool PathVector::NoOpA()
{
    return false;
}

bool PathVector::Equals(const PathVector& other) const
{
    return TokenVector::Equals(other);
}

void PathVector::Parse(const std::wstring& fullPath)
{
    clear();
    const std::wstring_view path = UpToNul(fullPath);
    if (path.empty()) {
        return;
    }
    // Detection runs only while the separator is 0, so a later Parse on the same object keeps the
    // one settled earlier.
    if (separator == 0) {
        separator = path.find(L'/') != std::wstring_view::npos ? L'/' : L'\\';
    }

    if (StartsWith(path, kCloudPrefix)) {
        separator = L'/';
        CloudPathParts parts = ParseCloudPath(std::wstring(path));
        emplace_back(CloudRoot(parts.first, parts.second, parts.third));
        for (std::wstring& token : parts.remainderTokens) {
            emplace_back(std::move(token));
        }
        return;
    }

    if (path.size() >= kLongPathDriveRootLength && StartsWith(path, kLongPathPrefix)) {
        std::wstring_view root;
        if (path[5] == L':') {
            root = path.substr(0, kLongPathDriveRootLength);
        } else if (path.size() >= 10 && StartsWith(path, kLongPathUncPrefix)) {
            root = kLongPathUncRoot;
        } else {
            return;  // a volume name or another long-path form: no tokens
        }
        emplace_back(root);
        if (path.size() > root.size() + 1) {
            // The character right after the root is skipped, whatever it is.
            Split(std::wstring(path.substr(root.size() + 1)));
        }
        return;
    }

    // Tested after the long-path forms, which also begin with two backslashes. \\srv\share becomes
    // \, srv, share, and joining with a backslash restores both leading ones.
    if (path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\') {
        emplace_back(kUncMarker);
        Split(std::wstring(path.substr(2)));
        return;
    }

    Split(std::wstring(path));
}

bool PathVector::IsUnc() const
{
    if (empty()) {
        return false;
    }
    const std::wstring& first = front();
    return StartsWith(first, kLongPathUncRoot) || first == kUncMarker;
}

std::wstring PathVector::VolumeRoot() const
{
    if (empty()) {
        return {};
    }
    // The UNC test must come first, since \\?\UNC also begins with the long-path prefix and would
    // otherwise come back as UNC.
    if (IsUnc()) {
        if (size() < 3) {
            return {};
        }
        return L"\\\\" + (*this)[1] + L"\\" + (*this)[2];
    }
    const std::wstring& first = front();
    if (StartsWith(first, kLongPathPrefix)) {
        return first.substr(kLongPathPrefix.size());
    }
    if (first.size() == 2) {
        return first;
    }
    return {};
}

const wchar_t* FileNamePart(const wchar_t* text)
{
    const wchar_t* end = text + std::wcslen(text);
    // Walks back from the terminating NUL and looks at the character before p, so the result
    // points into the caller's text and lives only as long as it does.
    for (const wchar_t* p = end; p != text; --p) {
        if (IsPathSeparator(p[-1])) {
            return p;
        }
    }
    return text;
}

const wchar_t* ExtensionPart(const wchar_t* text)
{
    const wchar_t* end = text + std::wcslen(text);
    for (const wchar_t* p = end; p != text; --p) {
        // A trailing dot gives a pointer to the terminating NUL, not null: "name." has an empty
        // extension, "name" has none.
        if (p[-1] == L'.') {
            return p;
        }
        if (IsPathSeparator(p[-1])) {
            return nullptr;
        }
    }
    return nullptr;
}

CloudPathParts::~CloudPathParts() = default;

bool IsCloudPath(const std::wstring& text)
{
    return StartsWith(text, kCloudPrefix);
}

CloudPathParts ParseCloudPath(const std::wstring& text)
{
    CloudPathParts parts;
    TokenVector tokens(text, L'/');
    // Four tokens are the marker and three fields; the remainder may be missing and then stays
    // empty.
    if (tokens.size() < 4 || tokens[0] != kCloudPrefix) {
        return parts;
    }
    parts.first = tokens[1];
    parts.second = tokens[2];
    parts.third = tokens[3];
    tokens.erase(tokens.begin(), tokens.begin() + 4);
    parts.remainder = tokens.Join(L'/');
    parts.remainderTokens.assign(tokens.begin(), tokens.end());
    return parts;
}

std::wstring CloudRoot(const std::wstring& first, const std::wstring& second, const std::wstring& third)
{
    const std::wstring prefix = L"cloud:/";
    const std::wstring* const elements[] = {&prefix, &first, &second, &third};
    std::wstring root;
    for (std::size_t i = 0; i < std::size(elements); ++i) {
        if (elements[i]->empty()) {
            continue;
        }
        root += *elements[i];
        if (i + 1 != std::size(elements)) {
            root += L'/';
        }
    }
    return root;
}
