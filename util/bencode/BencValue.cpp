#include "util/bencode/BencValue.h"

#include "core/StdAfx.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace {

bool IsSpace(uint8_t byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Plain decimal conversion of an integer token's text: optional white space, an optional sign,
// then digits up to the first non-digit; saturates at the 64-bit limits; no digits give 0.
// It reads only the token's own text, which lies inside the tokenizer's range: every text the
// tokenizer hands out ends at a byte the conversion stops at anyway ('e', a non-digit, or the
// end of the range), so the bound changes no value of a document that parses.
int64_t ParseInteger(const uint8_t* text, uint64_t length)
{
    const uint8_t* p = text;
    const uint8_t* const end = text + length;
    while (p != end && IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // The magnitude saturates one past INT64_MAX, which is exactly -INT64_MIN.
    constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
    uint64_t magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = *p - '0';
        magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude == kLimit ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    return magnitude >= kLimit ? INT64_MAX : static_cast<int64_t>(magnitude);
}

// Whether a byte string of this declared length can be held at all. A tokenizer may declare
// more than the address space holds (a 64-bit length on x86); cut to size_t, it would give a
// string of other bytes than the document's.
bool FitsInString(uint64_t length)
{
    return length <= std::string().max_size();
}

// A payload object (container or string) in a held block of the arena, or on the heap.
template <typename T, typename... Args>
T* NewIn(BencArena* arena, Args&&... args)
{
    void* block = arena != nullptr ? arena->AllocateHeld(sizeof(T)) : ::operator new(sizeof(T));
    try {
        return new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        arena != nullptr ? arena->DeallocateHeld(block) : ::operator delete(block);
        throw;
    }
}

// Whether the string's bytes lie on the heap rather than inside the string object itself.
bool HasHeapBytes(const std::string& text)
{
    const char* bytes = text.data();
    const char* object = reinterpret_cast<const char*>(&text);
    return bytes < object || bytes >= object + sizeof text;
}

// Notes a string of an arena's tree whose bytes lie on the heap, for a one-step free.
void NoteString(BencArena* arena, std::string& text) noexcept
{
    if (arena != nullptr && HasHeapBytes(text)) {
        arena->NoteHeapString(&text);
    }
}

template <typename T>
void DeleteIn(BencArena* arena, T* object) noexcept
{
    object->~T();
    arena != nullptr ? arena->DeallocateHeld(object) : ::operator delete(object);
}

}  // namespace

// ---- ownership ---------------------------------------------------------------------------------

BencValue::BencValue(const BencValue& other) : BencValue()
{
    // A copy with items gets an arena of its own: it shares nothing with the source.
    BencArena* arena = other.HasItems() ? BencArena::Create() : nullptr;
    try {
        CopyTreeFrom(other, arena);
    } catch (...) {
        Reset();
        if (arena != nullptr) {
            arena->Release();
        }
        throw;
    }
    if (arena != nullptr) {
        arena->SetRoot(payload.list);  // a list or a dictionary: the union's pointers share a place
        arena->Seal();
        arena->Release();
    }
}

BencValue& BencValue::operator=(const BencValue& other)
{
    if (this != &other) {
        BencValue copy(other);  // built first: other may live inside this tree
        *this = std::move(copy);
    }
    return *this;
}

BencValue::BencValue(BencValue&& other) noexcept : payload(other.payload), type(other.type)
{
    other.type = BencType::None;
}

BencValue& BencValue::operator=(BencValue&& other) noexcept
{
    // Detach the source before freeing the target: the source may be part of the target's tree.
    const Payload detachedPayload = other.payload;
    const BencType detachedType = other.type;
    other.type = BencType::None;
    Reset();
    payload = detachedPayload;
    type = detachedType;
    return *this;
}

int64_t BencValue::Integer() const noexcept
{
    switch (type) {
    case BencType::Int32:
        return payload.int32;
    case BencType::Int64:
        return payload.int64;
    default:
        return 0;
    }
}

void BencValue::SetInt32(int32_t value) noexcept
{
    Reset();
    payload.int64 = 0;
    payload.int32 = value;
    type = BencType::Int32;
}

void BencValue::SetInt64(int64_t value) noexcept
{
    Reset();
    payload.int64 = value;
    type = BencType::Int64;
}

void BencValue::InitDict()
{
    BencDict* dict = NewIn<BencDict>(nullptr, BencDict::allocator_type());
    Reset();
    payload.dict = dict;
    type = BencType::Dict;
}

bool BencValue::HasItems() const noexcept
{
    return (type == BencType::List && !payload.list->empty()) || (type == BencType::Dict && !payload.dict->empty());
}

// Frees this value's own payload; items of a container are destroyed with it, so callers make
// sure they hold no items of their own first (no recursion happens then).
void BencValue::FreeShallow() noexcept
{
    switch (type) {
    case BencType::String:
        DeleteIn(payload.string->arena, payload.string);
        break;
    case BencType::List:
        DeleteIn(payload.list->get_allocator().Arena(), payload.list);
        break;
    case BencType::Dict:
        DeleteIn(payload.dict->get_allocator().Arena(), payload.dict);
        break;
    default:
        break;
    }
    payload.int64 = 0;
    type = BencType::None;
}

BencArena* BencValue::PayloadArena() const noexcept
{
    switch (type) {
    case BencType::String:
        return payload.string->arena;
    case BencType::List:
        return payload.list->get_allocator().Arena();
    case BencType::Dict:
        return payload.dict->get_allocator().Arena();
    default:
        return nullptr;
    }
}

void BencValue::ExposePayload() const noexcept
{
    if (BencArena* arena = PayloadArena()) {
        arena->Expose();
    }
}

void BencValue::Reset() noexcept
{
    if (type == BencType::None || IsInteger()) {
        payload.int64 = 0;
        type = BencType::None;
        return;
    }
    BencArena* arena = PayloadArena();
    if (arena != nullptr && arena->FreeTreeAtOnce(payload.list)) {
        payload.int64 = 0;
        type = BencType::None;
        return;
    }
    if (!HasItems()) {
        FreeShallow();
        return;
    }
    BencValue root(std::move(*this));
    FreeTree(root);
}

// Frees a tree without recursion: the containers that still hold items wait on a heap stack;
// each container is freed once its items have been moved there, so freeing it is shallow.
void BencValue::FreeTree(BencValue& root) noexcept
{
    std::vector<BencValue> pending;
    BencValue current(std::move(root));
    for (;;) {
        try {
            if (current.type == BencType::List) {
                for (BencValue& item : *current.payload.list) {
                    if (item.HasItems()) {
                        pending.push_back(std::move(item));
                    }
                }
            } else if (current.type == BencType::Dict) {
                for (auto& entry : *current.payload.dict) {
                    if (entry.second.HasItems()) {
                        pending.push_back(std::move(entry.second));
                    }
                }
            }
        } catch (...) {
            // No memory for the stack: free what is left of this container the slow way.
            FreeTreeWithoutMemory(current);
        }
        current.FreeShallow();
        if (pending.empty()) {
            return;
        }
        current = std::move(pending.back());
        pending.pop_back();
    }
}

// Frees a tree without recursion and without allocating: repeatedly walks down the last items
// to a container whose last item holds nothing more, and removes that item. Quadratic in the
// depth, so it is only the fallback for when memory has run out.
void BencValue::FreeTreeWithoutMemory(BencValue& root) noexcept
{
    while (root.HasItems()) {
        BencValue* node = &root;
        for (;;) {
            BencValue& last = node->type == BencType::List ? node->payload.list->back()
                                                           : std::prev(node->payload.dict->end())->second;
            if (last.HasItems()) {
                node = &last;
                continue;
            }
            if (node->type == BencType::List) {
                node->payload.list->pop_back();
            } else {
                node->payload.dict->pop_back();
            }
            break;
        }
    }
    root.FreeShallow();
}

// Deep copy into this value (of type none) without recursion: pairs of (source, target) wait
// on a heap stack. Every target is consistent at every step, so a failed allocation leaves a
// partial tree that the caller frees normally.
void BencValue::CopyTreeFrom(const BencValue& source, BencArena* arena)
{
    std::vector<std::pair<const BencValue*, BencValue*>> pending;
    pending.emplace_back(&source, this);
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        switch (from->type) {
        case BencType::String:
            to->payload.string = NewIn<OwnedString>(arena, arena, from->payload.string->bytes);
            to->type = BencType::String;
            NoteString(arena, to->payload.string->bytes);
            break;
        case BencType::List: {
            to->payload.list = NewIn<BencList>(arena, BencList::allocator_type(arena));
            to->type = BencType::List;
            BencList& items = *to->payload.list;
            items.reserve(from->payload.list->size());  // item addresses stay put from here
            for (const BencValue& item : *from->payload.list) {
                items.emplace_back();
                pending.emplace_back(&item, &items.back());
            }
            break;
        }
        case BencType::Dict: {
            to->payload.dict = NewIn<BencDict>(arena, BencDict::allocator_type(arena));
            to->type = BencType::Dict;
            BencDict& entries = *to->payload.dict;
            entries.reserve(from->payload.dict->size());  // entry addresses stay put from here
            for (const auto& [key, value] : *from->payload.dict) {
                BencValue* added = entries.Add(key.data(), key.size());  // in order: appended
                NoteString(arena, entries.back().first);
                pending.emplace_back(&value, added);
            }
            break;
        }
        default:
            to->payload = from->payload;
            to->type = from->type;
            break;
        }
    }
}

// ---- building from tokens ----------------------------------------------------------------------

bool BencValue::FromToken(BencToken token, const uint8_t* data, uint64_t length)
{
    return MakeFromToken(token, data, length, nullptr);
}

bool BencValue::MakeFromToken(BencToken token, const uint8_t* data, uint64_t length, BencArena* arena)
{
    switch (token) {
    case BencToken::Integer:
        SetInt64(ParseInteger(data, length));
        return true;
    case BencToken::String: {
        if (!FitsInString(length)) {
            return false;
        }
        OwnedString* bytes = NewIn<OwnedString>(
            arena, arena, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
        Reset();
        payload.string = bytes;
        type = BencType::String;
        return true;
    }
    case BencToken::ListStart: {
        BencList* list = NewIn<BencList>(arena, BencList::allocator_type(arena));
        Reset();
        payload.list = list;
        type = BencType::List;
        return true;
    }
    case BencToken::DictStart: {
        BencDict* dict = NewIn<BencDict>(arena, BencDict::allocator_type(arena));
        Reset();
        payload.dict = dict;
        type = BencType::Dict;
        return true;
    }
    default:
        return false;
    }
}

namespace {

bool IsContainerStart(BencToken token)
{
    return token == BencToken::ListStart || token == BencToken::DictStart;
}

}  // namespace

bool BencValue::ReadList(IBencParser& parser, BencValue*& nested)
{
    if (type != BencType::List) {
        return false;
    }
    BencList& items = *payload.list;
    BencArena* const arena = items.get_allocator().Arena();  // nested containers share it
    for (;;) {
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        const BencToken token = parser.Next(data, length);
        if (token == BencToken::End) {
            nested = nullptr;
            return true;
        }
        if (token == BencToken::Error || token == BencToken::EndOfInput) {
            return false;  // error token or end of input inside the list
        }
        // Made in place: the item is appended only when it could be made.
        BencValue& item = items.emplace_back();
        try {
            if (!item.MakeFromToken(token, data, length, arena)) {
                items.pop_back();
                return false;  // a byte string longer than a string can hold
            }
        } catch (...) {
            items.pop_back();
            throw;
        }
        if (token == BencToken::String) {
            NoteString(arena, item.payload.string->bytes);
        }
        if (IsContainerStart(token)) {
            nested = &items.back();
            return true;
        }
    }
}

bool BencValue::ReadDict(IBencParser& parser, BencValue*& nested)
{
    if (type != BencType::Dict) {
        return false;
    }
    BencDict& entries = *payload.dict;
    BencArena* const arena = entries.get_allocator().Arena();  // nested containers share it
    for (;;) {
        const uint8_t* keyData = nullptr;
        uint64_t keyLength = 0;
        const BencToken keyToken = parser.Next(keyData, keyLength);
        if (keyToken == BencToken::End) {
            entries.Close();
            // The keys lie where they stay from now on: those with heap bytes are noted here.
            for (auto& entry : entries) {
                NoteString(arena, entry.first);
            }
            nested = nullptr;
            return true;
        }
        if (keyToken != BencToken::String || !FitsInString(keyLength)) {
            return false;
        }
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        const BencToken token = parser.Next(data, length);
        if (token == BencToken::Error || token == BencToken::End || token == BencToken::EndOfInput) {
            return false;
        }
        BencValue* value = entries.Add(reinterpret_cast<const char*>(keyData), static_cast<size_t>(keyLength));
        if (value == nullptr) {
            return false;  // duplicate key: fails the whole parse, the first entry stays as it was
        }
        if (!value->MakeFromToken(token, data, length, arena)) {
            return false;  // a value that cannot be held
        }
        if (token == BencToken::String) {
            NoteString(arena, value->payload.string->bytes);
        }
        if (IsContainerStart(token)) {
            nested = value;
            return true;
        }
    }
}

// ---- the driver --------------------------------------------------------------------------------

bool BencValue::ParseTree(BencValue& result, IBencParser& parser, BencArena* arena)
{
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    const BencToken first = parser.Next(data, length);
    if (!IsContainerStart(first)) {
        return false;
    }
    result.MakeFromToken(first, data, length, arena);
    arena->SetRoot(result.payload.list);  // a list or a dictionary: the union's pointers share a place

    // The containers still open, innermost last. Grows to twice its room (at least 16).
    std::vector<BencValue*> open;
    open.reserve(16);
    open.push_back(&result);
    while (!open.empty()) {
        BencValue* top = open.back();
        BencValue* nested = nullptr;
        const bool read = top->Type() == BencType::List ? top->ReadList(parser, nested) : top->ReadDict(parser, nested);
        if (!read) {
            return false;
        }
        if (nested == nullptr) {
            open.pop_back();
        } else {
            if (open.size() == open.capacity()) {
                open.reserve(std::max<size_t>({2 * open.capacity(), open.size() + 1, 16}));
            }
            open.push_back(nested);
        }
    }
    return true;
}

bool ParseBencode(BencValue& result, IBencParser& parser)
{
    result.Reset();
    bool parsed = false;
    BencArena* arena = nullptr;
    try {
        arena = BencArena::Create();
        parsed = BencValue::ParseTree(result, parser, arena);
    } catch (const std::exception&) {
        parsed = false;  // out of memory while the tree grew: a failed parse, never a success
    }
    if (!parsed) {
        // Dictionaries still open have keys not noted for a one-step free: value by value.
        if (arena != nullptr) {
            arena->Expose();
        }
        result.Reset();
    }
    if (arena != nullptr) {
        arena->Seal();
        arena->Release();  // the tree's blocks hold it from here; with none, it goes now
    }
    return parsed;
}

// ---- lookups -----------------------------------------------------------------------------------

const BencValue* BencValue::Find(const char* name) const noexcept
{
    if (type != BencType::Dict) {
        return nullptr;
    }
    const auto found = payload.dict->find(name != nullptr ? name : "");
    return found != payload.dict->end() ? &found->second : nullptr;
}

BencValue* BencValue::Find(const char* name) noexcept
{
    ExposePayload();
    return const_cast<BencValue*>(std::as_const(*this).Find(name));
}

const BencValue* BencValue::FindKey(const std::string& key) const noexcept
{
    if (type != BencType::Dict) {
        return nullptr;
    }
    const auto found = payload.dict->find(key);
    return found != payload.dict->end() ? &found->second : nullptr;
}

BencValue* BencValue::FindKey(const std::string& key) noexcept
{
    ExposePayload();
    return const_cast<BencValue*>(std::as_const(*this).FindKey(key));
}

std::wstring BencValue::ToWideText() const
{
    if (type != BencType::String || payload.string->bytes.empty() || payload.string->bytes.size() > INT_MAX) {
        return std::wstring();
    }
    const char* bytes = payload.string->bytes.data();
    const int byteCount = static_cast<int>(payload.string->bytes.size());
    const int measured = MultiByteToWideChar(CP_UTF8, 0, bytes, byteCount, nullptr, 0);
    std::wstring buffer(static_cast<size_t>(measured) + 1, L'\0');
    const int bufferChars = static_cast<int>(buffer.size());
    int converted = MultiByteToWideChar(CP_UTF8, 0, bytes, byteCount, buffer.data(), bufferChars);
    if (converted <= 0) {
        converted = MultiByteToWideChar(CP_ACP, 0, bytes, byteCount, buffer.data(), bufferChars);
    }
    if (converted <= 0) {
        return std::wstring();
    }
    buffer.resize(static_cast<size_t>(converted));
    const size_t nul = buffer.find(L'\0');
    if (nul != std::wstring::npos) {
        buffer.resize(nul);
    }
    return buffer;
}

std::wstring BencValue::GetOwner() const
{
    const BencValue* owner = Find("owner");
    return owner != nullptr ? owner->ToWideText() : std::wstring();
}
