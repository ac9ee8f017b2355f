#pragma once
// Paths as token vectors: a path text split into its components (the first token may be a root
// that stands for a whole root form) and joined back in a normalised form. Also the grammar of
// the "cloud:" path notation and the file-name and extension pointers of a path text.
// Every comparison here is exact, UTF-16 code unit by code unit, without case folding.

#include "core/StdAfx.h"

#include <string>
#include <vector>

// A text split on one separator; the tokens are the elements of the vector itself and none is
// empty. A separator of 0 is not settled yet: a non-empty text is then kept as one token.
class TokenVector : public std::vector<std::wstring> {
public:
    TokenVector(const std::wstring& text, wchar_t separator);
    TokenVector(const TokenVector&) = default;
    TokenVector& operator=(const TokenVector&) = default;
    TokenVector(TokenVector&&) = default;
    TokenVector& operator=(TokenVector&&) = default;

    // Removes all tokens, then splits the text.
    virtual void Parse(const std::wstring& text);
    // Not virtual: nothing deletes a TokenVector through a base pointer.
    ~TokenVector();

    // Appends the non-empty runs between separators (up to the first NUL); existing tokens stay.
    void Split(const std::wstring& text);
    // The first `count` tokens (0 = all) with `separator` between two tokens.
    std::wstring Join(wchar_t separator, unsigned count = 0) const;
    // Same separator, same number of tokens, tokens equal code unit by code unit.
    bool Equals(const TokenVector& other) const;

    wchar_t separator = 0;
};

// A path split into tokens by the root-aware tokenizer. Root tokens are chosen so that joining
// with a backslash rebuilds the root form: "\" (UNC marker), "\\?\C:" (long-path drive),
// "\\?\UNC" (long-path UNC) and "cloud://a/b/c" (cloud root, joined with '/').
class PathVector : public TokenVector {
public:
    // separator 0 detects: '/' when the path holds one anywhere, otherwise '\'. A cloud path
    // always ends up with '/'. An empty path leaves the separator as given, even 0.
    PathVector(const std::wstring& path, wchar_t separator);
    PathVector(const PathVector&) = default;
    PathVector& operator=(const PathVector&) = default;
    PathVector(PathVector&&) = default;
    PathVector& operator=(PathVector&&) = default;

    // Clears the tokens, then tokenizes the path.
    void Parse(const std::wstring& path) override;
    virtual ~PathVector();
    // Does nothing; answers false.
    virtual bool NoOpA();
    virtual bool Equals(const PathVector& other) const;

    // The first token is a UNC root ("\\?\UNC..." or the marker "\").
    bool IsUnc() const;
    // "C:" for a drive path (also from "\\?\C:"), "\\server\share" for a UNC path with server
    // and share, otherwise the empty text.
    std::wstring VolumeRoot() const;
};

// The start of the last component: just after the last '\' or '/'; the start of the text when
// it holds neither; the terminating NUL when the text ends with a separator.
const wchar_t* FileNamePart(const wchar_t* text);
// Just after the last '.' of the last component, or null when that component has no dot.
const wchar_t* ExtensionPart(const wchar_t* text);

// The fields of a well-formed cloud path "cloud:" / first / second / third / remainder...;
// all empty when the text is none.
struct CloudPathParts {
    std::wstring first;
    std::wstring second;
    std::wstring third;
    std::wstring remainder;                     // the remaining fields joined with '/'
    std::vector<std::wstring> remainderTokens;  // the remaining fields, one each
    ~CloudPathParts();
};

// The text begins with exactly "cloud:".
bool IsCloudPath(const std::wstring& text);
// Split on '/' with empty pieces dropped: the first piece must be exactly "cloud:" and at least
// three more must follow.
CloudPathParts ParseCloudPath(const std::wstring& text);
// The non-empty elements of "cloud:/", first, second, third, each but the last followed by '/':
// "cloud://a/b/c", or "cloud://" for three empty fields.
std::wstring CloudRoot(const std::wstring& first, const std::wstring& second, const std::wstring& third);
