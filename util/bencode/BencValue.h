#pragma once
// The bencode value tree: a small tagged value (none, integer, byte string, list, dictionary)
// that owns its payload, the driver ParseBencode that builds a tree from a tokenizer without
// recursion, and lookups by key.
//
// Nothing here recurses over the tree: parsing, freeing, resetting and copying keep their
// pending work on the heap, so a deeply nested document cannot overflow the host's stack.
//
// A tree that ParseBencode builds, or that a copy makes, takes its containers, entries and
// strings from one BencArena: a document of many small containers then costs about what its
// bytes cost to read, not a heap allocation for each. Values made one by one use the heap.

#include "util/bencode/BencArena.h"
#include "util/bencode/BencArray.h"
#include "util/bencode/BencParser.h"

#include <cstdint>
#include <string>

class BencValue;
class BencDict;  // util/bencode/BencDict.h, included at the end

// Dictionary keys compare as NUL-terminated byte strings: byte by byte as unsigned values,
// stopping at the first difference or the first NUL. A key with an embedded NUL therefore
// compares as its part before the NUL, and keys that compare equal are the same key.
// Transparent, so that a lookup by a NUL-terminated name needs no key copy.
struct BencKeyLess {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const noexcept { return Less(a.c_str(), b.c_str()); }
    bool operator()(const std::string& a, const char* b) const noexcept { return Less(a.c_str(), b); }
    bool operator()(const char* a, const std::string& b) const noexcept { return Less(a, b.c_str()); }

    // strcmp's order, inline: a dictionary of thousands of keys compares them on every insertion.
    static bool Less(const char* a, const char* b) noexcept
    {
        const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
        const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
        while (*x != 0 && *x == *y) {
            ++x;
            ++y;
        }
        return *x < *y;
    }
};

// A list's items, in input order.
using BencList = BencArray<BencValue>;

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
    const std::string* AsString() const noexcept { return type == BencType::String ? &payload.string->bytes : nullptr; }
    const BencList* AsList() const noexcept { return type == BencType::List ? payload.list : nullptr; }
    const BencDict* AsDict() const noexcept { return type == BencType::Dict ? payload.dict : nullptr; }
    // The mutable forms (and those of Find and FindKey) let the tree be changed from inside: it
    // is then freed value by value rather than in one step.
    BencList* AsList() noexcept
    {
        ExposePayload();
        return type == BencType::List ? payload.list : nullptr;
    }
    BencDict* AsDict() noexcept
    {
        ExposePayload();
        return type == BencType::Dict ? payload.dict : nullptr;
    }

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
    // A byte string's block, with the arena it came from (null: the heap).
    struct OwnedString {
        BencArena* arena;
        std::string bytes;
    };

    union Payload {
        int32_t int32;  // type 1, in the low 4 bytes
        int64_t int64;  // type 2
        OwnedString* string;
        BencList* list;
        BencDict* dict;
    };

    friend bool ParseBencode(BencValue& result, IBencParser& parser);
    static bool ParseTree(BencValue& result, IBencParser& parser, BencArena* arena);

    // FromToken with the payload taken from arena (null: the heap).
    bool MakeFromToken(BencToken token, const uint8_t* data, uint64_t length, BencArena* arena);
    bool HasItems() const noexcept;
    BencArena* PayloadArena() const noexcept;
    void ExposePayload() const noexcept;
    void CopyTreeFrom(const BencValue& source, BencArena* arena);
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

#include "util/bencode/BencDict.h"
