#pragma once
// A dictionary of the value tree: its entries (key, value) in one array in key order, the order
// of BencKeyLess. Lookups are binary searches. Writers keep their keys in order, so an entry is
// nearly always added at the end of the ordered run. Keys out of order wait in a tail after it
// while the dictionary is being read: a new key is checked against the run by a binary search and
// against the tail by a scan, or, once the tail is long, by an index of it. When the dictionary
// ends (Close) the tail is sorted and merged into the run.

#include "util/bencode/BencValue.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

class BencDict {
public:
    using value_type = std::pair<std::string, BencValue>;
    using allocator_type = BencAllocator<value_type>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    explicit BencDict(const allocator_type& allocator) noexcept : entries(allocator) {}
    ~BencDict() { DropIndex(); }
    BencDict(const BencDict&) = delete;
    BencDict& operator=(const BencDict&) = delete;

    allocator_type get_allocator() const noexcept { return entries.get_allocator(); }
    bool empty() const noexcept { return entries.empty(); }
    size_t size() const noexcept { return entries.size(); }
    // Keys must not be changed through the iterators: they keep the order.
    iterator begin() noexcept { return entries.begin(); }
    iterator end() noexcept { return entries.end(); }
    const_iterator begin() const noexcept { return entries.begin(); }
    const_iterator end() const noexcept { return entries.end(); }
    value_type& back() noexcept { return entries.back(); }
    void pop_back() noexcept;
    void reserve(size_t wanted) { entries.reserve(wanted); }

    // The entry whose key compares equal to the NUL-terminated key, or end().
    const_iterator find(const char* key) const noexcept;
    iterator find(const char* key) noexcept;
    const_iterator find(const std::string& key) const noexcept { return find(key.c_str()); }

    // Adds an entry of type none under the key of these bytes and answers its value; null when
    // a key that compares equal is there already (the dictionary is then unchanged). May throw
    // std::bad_alloc.
    BencValue* Add(const char* key, size_t length);
    // The dictionary has all its entries: they are put in key order.
    void Close() noexcept;

private:
    // Positions of tail entries, ordered by their keys; transparent for NUL-terminated keys.
    struct KeyOrder {
        using is_transparent = void;
        const BencArray<value_type>* entries;
        bool operator()(uint32_t a, uint32_t b) const noexcept
        {
            return BencKeyLess::Less((*entries)[a].first.c_str(), (*entries)[b].first.c_str());
        }
        bool operator()(uint32_t a, const char* b) const noexcept
        {
            return BencKeyLess::Less((*entries)[a].first.c_str(), b);
        }
        bool operator()(const char* a, uint32_t b) const noexcept
        {
            return BencKeyLess::Less(a, (*entries)[b].first.c_str());
        }
    };
    using Index = std::set<uint32_t, KeyOrder, BencAllocator<uint32_t>>;

    const_iterator FindInRun(const char* key) const noexcept;
    const_iterator FindInTail(const char* key, const_iterator tailEnd) const noexcept;
    void IndexTail();
    void DropIndex() noexcept;

    BencArray<value_type> entries;
    uint32_t inOrder = 0;    // the entries [0, inOrder) are in key order; the rest are the tail
    Index* index = nullptr;  // a long tail's positions
};
