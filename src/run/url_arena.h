#pragma once

// Append-only storage of many short byte strings: each is written once, behind its length, into
// large blocks that never move, so a 40-bit position names it for as long as the arena lives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace sitegrab::run {

class UrlArena {
  public:
    // Positions fit in 40 bits: the block in the high 20, the offset within it in the low 20.
    static constexpr int kPositionBits = 40;

    UrlArena() = default;
    UrlArena(const UrlArena&) = delete;
    UrlArena& operator=(const UrlArena&) = delete;
    UrlArena(UrlArena&&) noexcept = default;
    UrlArena& operator=(UrlArena&&) noexcept = default;

    // Never 0, so holders may use 0 for "nothing".
    std::uint64_t append(std::string_view bytes);
    std::string_view at(std::uint64_t position) const;
    // Gives back the bytes of the last append when position names it; otherwise does nothing.
    void dropIfLast(std::uint64_t position);
    void clear();
    // Bytes held in blocks, used or not.
    std::size_t capacityBytes() const { return reservedBytes_; }

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    Block& blockFor(std::size_t need);

    std::vector<Block> blocks_;
    std::uint64_t lastPosition_ = 0;
    std::size_t lastUsedBefore_ = 0;
    std::size_t reservedBytes_ = 0;
};

}  // namespace sitegrab::run
