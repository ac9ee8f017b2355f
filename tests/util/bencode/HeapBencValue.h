#pragma once
// The bencode value tree as it was before trees took their memory from an arena: every
// container, entry and string its own heap block. Kept here, unchanged but for its namespace, as
// the reference the library's tree is compared against (BencDifferentialTest).

#include "util/bencode/BencParser.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace heap_tree {

class BencValue;

// Dictionary keys compare as NUL-terminated byte strings: byte by byte as unsigned values,
// stopping at the first difference or the first NUL. A key with an embedded NUL therefore
// compares as its part before the NUL, and keys that compare equal are the same key.
// Transparent, so that a lookup by a NUL-terminated name needs no key copy.
struct BencKeyLess {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const noexcept
    {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    }
    bool operator()(const std::string& a, const char* b) const noexcept { return std::strcmp(a.c_str(), b) < 0; }
    bool operator()(const char* a, const std::string& b) const noexcept { return std::strcmp(a, b.c_str()) < 0; }
};

using BencList = std::vector<BencValue>;                         // items in input order
using BencDict = std::map<std::string, BencValue, BencKeyLess>;  // entries in key order

// The value's type byte.
enum class BencType : uint8_t {
    None = 0,
    Int32 = 1,   // 32-bit signed integer (never made by parsing, accepted by readers)
    Int64 = 2,   // 64-bit signed integer (what parsing makes)
    String = 3,  // owned byte string, any bytes including NUL
    List = 4,    // owned BencList
    Dict = 5,    // owned BencDict
};

class BencValue {
public:
    BencValue() noexcept { payload.int64 = 0; }
    ~BencValue() { Reset(); }

    // Deep copy, without recursion. May throw std::bad_alloc (the target is then unchanged).
    BencValue(const BencValue& other);
    BencValue& operator=(const BencValue& other);
    // Hands payload and type over and leaves other of type none. Assigning frees the target's
    // old payload; assigning a value from inside the target's own tree is safe.
    BencValue(BencValue&& other) noexcept;
    BencValue& operator=(BencValue&& other) noexcept;

    // --- type and content ------------------------------------------------------------------
    BencType Type() const noexcept { return type; }
    // True for both integer types (1 and 2).
    bool IsInteger() const noexcept { return type == BencType::Int32 || type == BencType::Int64; }
    // The integer of type 1 (sign-extended) or 2; 0 for every other type. A reader that wants
    // "the low 32 bits" takes static_cast<int32_t>(Integer()).
    int64_t Integer() const noexcept;
    // The byte string, list or dictionary; null when the value is of another type.
    const std::string* AsString() const noexcept { return type == BencType::String ? payload.string : nullptr; }
    const BencList* AsList() const noexcept { return type == BencType::List ? payload.list : nullptr; }
    const BencDict* AsDict() const noexcept { return type == BencType::Dict ? payload.dict : nullptr; }
    BencList* AsList() noexcept { return type == BencType::List ? payload.list : nullptr; }
    BencDict* AsDict() noexcept { return type == BencType::Dict ? payload.dict : nullptr; }

    // Free the payload and make the value an integer of type 1 or 2.
    void SetInt32(int32_t value) noexcept;
    void SetInt64(int64_t value) noexcept;

    // Makes the value an empty dictionary (type 5).
    void InitDict();
    // Frees the payload (string; list with every item; dictionary with every key and value)
    // and sets the type to none. Never recurses and never throws, even when memory is short.
    void Reset() noexcept;

    // --- building from tokens (used by ParseBencode) -----------------------------------------
    // Makes the value from one token: Integer (a saturating decimal conversion of the token's
    // text), String (a copy of the bytes), ListStart (empty list) or DictStart (empty
    // dictionary); the previous payload is freed first. Answers false and leaves the value
    // unchanged for Error, End and EndOfInput, and for a String longer than a string can hold.
    // May throw std::bad_alloc.
    bool FromToken(BencToken token, const uint8_t* data, uint64_t length);
    // Read items into this list / dictionary until it ends (nested = null, true) or a nested
    // container begins (nested = that new item, true). False on malformed input (error token,
    // end of input, a key that is not a byte string or is followed by 'e' or the end, a
    // duplicate key, a byte string longer than a string can hold) or when this value is not a
    // list / dictionary. May throw std::bad_alloc.
    bool ReadList(IBencParser& parser, BencValue*& nested);
    bool ReadDict(IBencParser& parser, BencValue*& nested);

    // --- lookups ------------------------------------------------------------------------------
    // The value stored under the NUL-terminated key name (null stands for the empty key);
    // null when this is not a dictionary or has no such key. The pointer stays valid while the
    // dictionary lives and is not changed.
    const BencValue* Find(const char* name) const noexcept;
    BencValue* Find(const char* name) noexcept;
    const BencValue* FindKey(const std::string& key) const noexcept;
    BencValue* FindKey(const std::string& key) noexcept;

    // The byte string as wide text: UTF-8, falling back to the ANSI code page when the UTF-8
    // conversion yields nothing; the text ends at its first NUL. Empty for every other type.
    std::wstring ToWideText() const;
    // The entry "owner" of this dictionary as wide text; empty when it is absent or not a
    // byte string.
    std::wstring GetOwner() const;

private:
    union Payload {
        int32_t int32;  // type 1, in the low 4 bytes
        int64_t int64;  // type 2
        std::string* string;
        BencList* list;
        BencDict* dict;
    };

    bool HasItems() const noexcept;
    void CopyTreeFrom(const BencValue& source);
    static void FreeTree(BencValue& root) noexcept;
    static void FreeTreeWithoutMemory(BencValue& root) noexcept;
    void FreeShallow() noexcept;

    Payload payload;
    BencType type = BencType::None;
};

// Parses one bencoded document: true when a whole list or dictionary was read (result then
// holds it; bytes after its end are never read); false otherwise, with result of type none.
// result's previous content is discarded. Running out of memory is a failed parse: no
// exception leaves this function.
bool ParseBencode(BencValue& result, IBencParser& parser);

}  // namespace heap_tree
