#include "HeapBencValue.h"

#include "core/StdAfx.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <iterator>
#include <utility>

namespace heap_tree {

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

}  // namespace

// ---- ownership ---------------------------------------------------------------------------------

BencValue::BencValue(const BencValue& other) : BencValue()
{
    try {
        CopyTreeFrom(other);
    } catch (...) {
        Reset();
        throw;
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
    BencDict* dict = new BencDict();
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
        delete payload.string;
        break;
    case BencType::List:
        delete payload.list;
        break;
    case BencType::Dict:
        delete payload.dict;
        break;
    default:
        break;
    }
    payload.int64 = 0;
    type = BencType::None;
}

void BencValue::Reset() noexcept
{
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
                node->payload.dict->erase(std::prev(node->payload.dict->end()));
            }
            break;
        }
    }
    root.FreeShallow();
}

// Deep copy into this value (of type none) without recursion: pairs of (source, target) wait
// on a heap stack. Every target is consistent at every step, so a failed allocation leaves a
// partial tree that the caller frees normally.
void BencValue::CopyTreeFrom(const BencValue& source)
{
    std::vector<std::pair<const BencValue*, BencValue*>> pending;
    pending.emplace_back(&source, this);
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        switch (from->type) {
        case BencType::String:
            to->payload.string = new std::string(*from->payload.string);
            to->type = BencType::String;
            break;
        case BencType::List: {
            to->payload.list = new BencList();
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
            to->payload.dict = new BencDict();
            to->type = BencType::Dict;
            BencDict& entries = *to->payload.dict;
            for (const auto& [key, value] : *from->payload.dict) {
                auto added = entries.emplace_hint(entries.end(), key, BencValue());
                pending.emplace_back(&value, &added->second);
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
    switch (token) {
    case BencToken::Integer:
        SetInt64(ParseInteger(data, length));
        return true;
    case BencToken::String: {
        if (!FitsInString(length)) {
            return false;
        }
        std::string* bytes = new std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        Reset();
        payload.string = bytes;
        type = BencType::String;
        return true;
    }
    case BencToken::ListStart: {
        BencList* list = new BencList();
        Reset();
        payload.list = list;
        type = BencType::List;
        return true;
    }
    case BencToken::DictStart:
        InitDict();
        return true;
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
    for (;;) {
        const uint8_t* data = nullptr;
        uint64_t length = 0;
        const BencToken token = parser.Next(data, length);
        if (token == BencToken::End) {
            nested = nullptr;
            return true;
        }
        BencValue item;
        if (!item.FromToken(token, data, length)) {
            return false;  // error token or end of input inside the list
        }
        items.push_back(std::move(item));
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
    for (;;) {
        const uint8_t* keyData = nullptr;
        uint64_t keyLength = 0;
        const BencToken keyToken = parser.Next(keyData, keyLength);
        if (keyToken == BencToken::End) {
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
        auto [entry, added] = entries.try_emplace(
            std::string(reinterpret_cast<const char*>(keyData), static_cast<size_t>(keyLength)));
        if (!added) {
            return false;  // duplicate key: fails the whole parse, the first entry stays as it was
        }
        if (!entry->second.FromToken(token, data, length)) {
            return false;  // a value that cannot be held
        }
        if (IsContainerStart(token)) {
            nested = &entry->second;
            return true;
        }
    }
}

// ---- the driver --------------------------------------------------------------------------------

namespace {

bool ParseTree(BencValue& result, IBencParser& parser)
{
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    const BencToken first = parser.Next(data, length);
    if (!IsContainerStart(first)) {
        return false;
    }
    result.FromToken(first, data, length);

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

}  // namespace

bool ParseBencode(BencValue& result, IBencParser& parser)
{
    result.Reset();
    bool parsed = false;
    try {
        parsed = ParseTree(result, parser);
    } catch (const std::exception&) {
        parsed = false;  // out of memory while the tree grew: a failed parse, never a success
    }
    if (!parsed) {
        result.Reset();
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
    return const_cast<BencValue*>(std::as_const(*this).FindKey(key));
}

std::wstring BencValue::ToWideText() const
{
    if (type != BencType::String || payload.string->empty() || payload.string->size() > INT_MAX) {
        return std::wstring();
    }
    const char* bytes = payload.string->data();
    const int byteCount = static_cast<int>(payload.string->size());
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

}  // namespace heap_tree
