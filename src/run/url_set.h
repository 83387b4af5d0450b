#pragma once

// An exact set of URL keys (the caller lower-cases them) in a few bytes more than the keys
// themselves: the bytes live in one arena and each slot of the open-addressing table is one
// 64-bit word, part arena position, part hash, so no entry has a heap node of its own.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "run/url_arena.h"

namespace sitegrab::run {

class UrlSet {
  public:
    UrlSet() = default;
    UrlSet(const UrlSet&) = delete;
    UrlSet& operator=(const UrlSet&) = delete;

    // The key as the set holds it, and whether it was new; the view lives as long as the set.
    std::pair<std::string_view, bool> insert(std::string_view key);
    bool contains(std::string_view key) const { return positionOf(key) != 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Forgets every key; a UrlList sharing the bytes must be cleared first.
    void clear();

    // Where the set holds key in its arena, 0 when absent; for a UrlList sharing the bytes.
    std::uint64_t positionOf(std::string_view key) const;
    // The position of the key the last insert added, 0 before any.
    std::uint64_t lastAdded() const { return lastAdded_; }
    std::string_view keyAt(std::uint64_t position) const { return keys_.at(position); }

    // Calls visit with every key, in no particular order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const std::uint64_t slot : slots_) {
            if (slot != 0)
                visit(keys_.at(slot & ((std::uint64_t{1} << UrlArena::kPositionBits) - 1)));
        }
    }

    // Bytes held for keys and slots, used or not.
    std::size_t capacityBytes() const;

  private:
    static std::uint64_t hashOf(std::string_view key);
    void grow();

    UrlArena keys_;
    std::vector<std::uint64_t> slots_;  // 0: empty
    int shift_ = 64;  // 64 minus log2 of the slot count: the hash's top bits pick the slot
    std::size_t size_ = 0;
    std::uint64_t lastAdded_ = 0;
};

}  // namespace sitegrab::run
