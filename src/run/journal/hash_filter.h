#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace sitegrab::run::journal {

// A set of 64-bit hashes of the keys in a known set: a key whose hash is absent is certainly not
// in the set, so most look-ups of new links need no query. Open addressing, 8 bytes a slot.
class HashFilter {
  public:
    bool mayContain(std::uint64_t hash) const {
        if (slots_.empty()) return false;
        hash = nonZero(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            if (slots_[i] == hash) return true;
            if (slots_[i] == 0) return false;
        }
    }
    void insert(std::uint64_t hash) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        hash = nonZero(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            if (slots_[i] == hash) return;
            if (slots_[i] == 0) {
                slots_[i] = hash;
                ++used_;
                return;
            }
        }
    }
    static std::uint64_t hashOf(std::string_view key) {
        // FNV-1a, then a finalizer so the low bits used for the slot are well mixed.
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const char c : key) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

  private:
    static std::uint64_t nonZero(std::uint64_t hash) { return hash == 0 ? 1 : hash; }
    void grow() {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
        mask_ = slots_.size() - 1;
        used_ = 0;
        for (const std::uint64_t hash : old) {
            if (hash != 0) insert(hash);
        }
    }
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

}  // namespace sitegrab::run::journal
