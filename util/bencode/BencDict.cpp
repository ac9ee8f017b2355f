#include "util/bencode/BencDict.h"

#include <algorithm>
#include <new>
#include <tuple>

namespace {

// A tail this long is scanned; a longer one gets an index.
constexpr size_t kScannedTail = 16;

bool EntryLess(const BencDict::value_type& a, const BencDict::value_type& b) noexcept
{
    return BencKeyLess::Less(a.first.c_str(), b.first.c_str());
}

}  // namespace

void BencDict::pop_back() noexcept
{
    const uint32_t last = static_cast<uint32_t>(entries.size() - 1);
    if (last < inOrder) {
        inOrder = last;
    } else if (index != nullptr) {
        index->erase(last);
    }
    entries.pop_back();
}

BencDict::const_iterator BencDict::FindInRun(const char* key) const noexcept
{
    const const_iterator runEnd = begin() + inOrder;
    const const_iterator found = std::lower_bound(begin(), runEnd, key, [](const value_type& entry, const char* k) {
        return BencKeyLess::Less(entry.first.c_str(), k);
    });
    return found != runEnd && !BencKeyLess::Less(key, found->first.c_str()) ? found : end();
}

// The tail entry before tailEnd whose key compares equal, or end().
BencDict::const_iterator BencDict::FindInTail(const char* key, const_iterator tailEnd) const noexcept
{
    if (index != nullptr) {
        const auto found = index->find(key);
        return found != index->end() ? begin() + *found : end();
    }
    for (const_iterator entry = begin() + inOrder; entry != tailEnd; ++entry) {
        if (!BencKeyLess::Less(key, entry->first.c_str()) && !BencKeyLess::Less(entry->first.c_str(), key)) {
            return entry;
        }
    }
    return end();
}

BencDict::const_iterator BencDict::find(const char* key) const noexcept
{
    const const_iterator found = FindInRun(key);
    return found != end() || inOrder == entries.size() ? found : FindInTail(key, end());
}

BencDict::iterator BencDict::find(const char* key) noexcept
{
    return const_cast<iterator>(static_cast<const BencDict&>(*this).find(key));
}

BencValue* BencDict::Add(const char* key, size_t length)
{
    // The key is made in its entry, then checked: no copy of it is moved around.
    value_type& entry = entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key, length),
                                             std::forward_as_tuple());
    const uint32_t added = static_cast<uint32_t>(entries.size() - 1);
    const char* const text = entry.first.c_str();
    if (inOrder == added && (added == 0 || BencKeyLess::Less(entries[added - 1].first.c_str(), text))) {
        ++inOrder;
        return &entry.second;
    }
    if (FindInRun(text) != end() || FindInTail(text, begin() + added) != end()) {
        entries.pop_back();
        return nullptr;
    }
    if (index != nullptr) {
        try {
            index->insert(added);
        } catch (...) {
            entries.pop_back();
            throw;
        }
    } else if (entries.size() - inOrder > kScannedTail) {
        IndexTail();
    }
    return &entries.back().second;
}

// Builds the index of the tail; without memory for it the tail is scanned instead.
void BencDict::IndexTail()
{
    BencAllocator<Index> allocator(get_allocator());
    Index* made = nullptr;
    try {
        made = allocator.allocate(1);
        new (made) Index(KeyOrder{&entries}, BencAllocator<uint32_t>(get_allocator()));
    } catch (...) {
        if (made != nullptr) {
            allocator.deallocate(made, 1);
        }
        return;
    }
    index = made;
    try {
        for (uint32_t i = inOrder; i < entries.size(); ++i) {
            index->insert(i);
        }
    } catch (...) {
        DropIndex();
    }
}

void BencDict::Close() noexcept
{
    if (inOrder == entries.size()) {
        return;
    }
    DropIndex();
    // Moves only; the merge works without a buffer when none can be had.
    std::sort(begin() + inOrder, end(), EntryLess);
    std::inplace_merge(begin(), begin() + inOrder, end(), EntryLess);
    inOrder = static_cast<uint32_t>(entries.size());
}

void BencDict::DropIndex() noexcept
{
    if (index != nullptr) {
        BencAllocator<Index> allocator(get_allocator());
        index->~Index();
        allocator.deallocate(index, 1);
        index = nullptr;
    }
}
