/*
 * Each string goes into the newest block as a variable-length byte count followed by its bytes,
 * and append returns a position that packs block index and offset. at unpacks that position and
 * decodes the count to find where the view ends. Only the newest append can be undone, from the
 * two fields append leaves for dropIfLast.
 */
#include "run/url_arena.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sitegrab::run {
namespace {

constexpr int kOffsetBits = 20;
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << kOffsetBits;
constexpr std::size_t kMaxBlocks = std::size_t{1} << (UrlArena::kPositionBits - kOffsetBits);
// A small first block: most AppStates in tests hold a handful of URLs.
constexpr std::size_t kFirstBlockBytes = 512;
constexpr std::size_t kMaxLengthBytes = 10;  // a 64-bit LEB128 length

// Low seven bits go first, and a set top bit means more follow: 300 becomes 0xAC 0x02. Zero still
// takes one byte.
std::size_t writeLength(char* out, std::uint64_t length) {
    std::size_t n = 0;
    do {
        auto byte = static_cast<unsigned char>(length & 0x7f);
        length >>= 7;
        if (length != 0) byte |= 0x80;
        out[n++] = static_cast<char>(byte);
    } while (length != 0);
    return n;
}

}  // namespace

UrlArena::Block& UrlArena::blockFor(std::size_t need) {
    if (!blocks_.empty()) {
        Block& last = blocks_.back();
        // A string may start anywhere below the offset limit and run past it.
        if (last.used < kMaxBlockBytes && last.size - last.used >= need) return last;
    }
    if (blocks_.size() == kMaxBlocks) throw std::length_error("UrlArena: out of positions");
    const std::size_t grown =
        blocks_.empty() ? kFirstBlockBytes : std::min(blocks_.back().size * 2, kMaxBlockBytes);
    Block block;
    // A string too big for the doubled size gets a block that fits it: needing 3000 after a
    // 512-byte block allocates 3000, not 1024.
    block.size = std::max(grown, need);
    block.bytes = std::make_unique_for_overwrite<char[]>(block.size);
    reservedBytes_ += block.size;
    blocks_.push_back(std::move(block));
    return blocks_.back();
}

std::uint64_t UrlArena::append(std::string_view bytes) {
    // Reserves the longest prefix, but used advances only by the bytes written.
    Block& block = blockFor(kMaxLengthBytes + bytes.size());
    const std::size_t start = block.used;
    char* out = block.bytes.get() + start;
    const std::size_t prefix = writeLength(out, bytes.size());
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(out + prefix, bytes.data(), bytes.size());
    block.used += prefix + bytes.size();
    const std::uint64_t blockIndex = blocks_.size() - 1;
    // Offset 0 of block 0 would be position 0: one is added to every position.
    lastPosition_ = ((blockIndex << kOffsetBits) | start) + 1;
    lastUsedBefore_ = start;
    return lastPosition_;
}

std::string_view UrlArena::at(std::uint64_t position) const {
    // Position 1048582 gives raw 1048581: block 1, offset 5. Zero would wrap round, so callers
    // must rule it out.
    const std::uint64_t raw = position - 1;
    const Block& block = blocks_[raw >> kOffsetBits];
    const char* in = block.bytes.get() + (raw & (kMaxBlockBytes - 1));
    std::uint64_t length = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*in++);
        length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
        shift += 7;
    }
    return {in, static_cast<std::size_t>(length)};
}

void UrlArena::dropIfLast(std::uint64_t position) {
    if (position == 0 || position != lastPosition_) return;
    blocks_.back().used = lastUsedBefore_;
    // A second drop does nothing until another append.
    lastPosition_ = 0;
}

void UrlArena::clear() {
    blocks_.clear();
    lastPosition_ = 0;
    lastUsedBefore_ = 0;
    reservedBytes_ = 0;
}

}  // namespace sitegrab::run
