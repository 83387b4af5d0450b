#include "run/url_set.h"

#include <bit>
#include <functional>

namespace sitegrab::run {
namespace {

constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << UrlArena::kPositionBits) - 1;
constexpr std::size_t kFirstSlots = 16;

// The high bits of the hash kept beside the position: most probes that meet another key are
// told apart without reading its bytes, and the table grows without hashing a key again.
std::uint64_t tagOf(std::uint64_t hash) { return hash & ~kPositionMask; }

}  // namespace

std::uint64_t UrlSet::hashOf(std::string_view key) {
    std::uint64_t h = std::hash<std::string_view>{}(key);
    // std::hash may be weak in the low bits that pick the slot: mix them with the high ones.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t UrlSet::positionOf(std::string_view key) const {
    if (slots_.empty()) return 0;
    const std::uint64_t hash = hashOf(key);
    const std::uint64_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) return 0;
        if (tagOf(slot) == tag && keys_.at(slot & kPositionMask) == key) {
            return slot & kPositionMask;
        }
    }
}

void UrlSet::clear() {
    keys_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    shift_ = 64;
    size_ = 0;
    lastAdded_ = 0;
}

std::pair<std::string_view, bool> UrlSet::insert(std::string_view key) {
    // At most half full, so a probe ends soon.
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::uint64_t hash = hashOf(key);
    const std::uint64_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) {
            const std::uint64_t position = keys_.append(key);
            slots_[i] = tag | position;
            ++size_;
            lastAdded_ = position;
            return {keys_.at(position), true};
        }
        if (tagOf(slot) == tag) {
            const std::string_view held = keys_.at(slot & kPositionMask);
            if (held == key) return {held, false};
        }
    }
}

void UrlSet::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, 0);
    shift_ = 64 - std::countr_zero(slots_.size());
    const std::size_t mask = slots_.size() - 1;
    // The slot's index is the hash's top bits: while the tag holds them all, the keys need
    // not be read again.
    const bool tagHoldsIndex = shift_ >= UrlArena::kPositionBits;
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        const std::uint64_t hash =
            tagHoldsIndex ? tagOf(slot) : hashOf(keys_.at(slot & kPositionMask));
        std::size_t i = hash >> shift_;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

std::size_t UrlSet::capacityBytes() const {
    return keys_.capacityBytes() + slots_.capacity() * sizeof(std::uint64_t);
}

}  // namespace sitegrab::run
