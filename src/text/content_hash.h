#pragma once

// A 64-bit hash of a body taken in pieces, the same however the pieces fall: an update compares
// an answer with what the copy stored by it, not by reading the stored file again (with -k the
// file holds converted links, not the answer). XXH64 with seed 0 (libxxhash, inlined), which
// costs far less than the write of the bytes it hashes. What it gives is kept in run states: it
// must not change.

#include <cstdint>
#include <string_view>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sitegrab::text {

class ContentHash {
  public:
    ContentHash() { XXH64_reset(&state_, 0); }

    void add(std::string_view piece) { XXH64_update(&state_, piece.data(), piece.size()); }

    // Never 0, which a record uses for "none kept".
    std::uint64_t value() const {
        const std::uint64_t h = XXH64_digest(&state_);
        return h == 0 ? 1 : h;
    }

    static std::uint64_t of(std::string_view bytes) {
        const std::uint64_t h = XXH64(bytes.data(), bytes.size(), 0);
        return h == 0 ? 1 : h;
    }

  private:
    XXH64_state_t state_;
};

}  // namespace sitegrab::text
