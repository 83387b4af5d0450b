#pragma once

// Answers held between the transfer that receives them and the reader that takes them, later
// and in another order: each body in memory while the holder's budget allows, and past it in one
// unnamed temporary file shared by all, each piece read back once and its space given back.
//
// Not thread-safe by itself: the holder (the transfer engine) guards HeldBytes and every
// HeldBody with its lock. SpillFile's reads and the giving back of space need no lock, as they
// touch only ranges nothing else writes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::http {

// Past this many unread bytes a held body waits in the spill file, not in memory.
inline constexpr std::size_t kHeldBodyBytesInMemory = std::size_t{1} << 20;
// What a reader takes in one go: bounded, so a large body held on disk is not read at once.
inline constexpr std::size_t kHeldReadPiece = std::size_t{256} << 10;

struct SpillRange {
    std::uint64_t at;
    std::uint64_t size;
};

// Where bodies go past the memory they may hold: one unnamed file in the temporary folder
// ($TMPDIR, else /tmp), made at the first spill and gone when closed. Space read and no longer
// wanted takes the next bytes spilled, so that a long run's answers cycle through the same blocks
// of the file instead of growing it and giving each range back (on a copy of 10^5 pages every
// answer fetched ahead passed through the file: appending and punching holes for each was the
// copy's largest cost past the walk's own). Free space past keptFree is given back to the disk.
class SpillFile {
  public:
    // Free space kept for reuse by default; past it, what is free goes back to the disk.
    static constexpr std::uint64_t kKeptFree = std::uint64_t{64} << 20;

    SpillFile() = default;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile();

    // Writes bytes to free space, the lowest first, else at the end, and adds where they went to
    // into (the first joined with into's last range when it follows it, unless into has nothing
    // past from); false when the file cannot be made or take them.
    bool write(std::string_view bytes, std::vector<SpillRange>& into, std::size_t from = 0);
    // False when the file cannot give the n bytes at `at`.
    bool read(std::uint64_t at, char* out, std::size_t n) const;
    // Takes back ranges read and no longer wanted, for the next bytes written; says which
    // ranges to give back to the disk (with punch) once free space passes keptFree. Those are
    // never written again, so punch needs no lock.
    std::vector<SpillRange> release(const std::vector<SpillRange>& ranges);
    // Gives the disk space of ranges back, neighbours joined; the file keeps its length.
    void punch(std::vector<SpillRange> ranges) const;
    // Free space kept for reuse at most (tests set it).
    void keepFreeAtMost(std::uint64_t bytes) { keptFree_ = bytes; }
    // The disk space the file takes now, in bytes; 0 before the first spill.
    std::uint64_t bytesOnDisk() const;
    // The file's length: as space read is reused, about the most it held at once.
    std::uint64_t length() const { return end_; }

  private:
    int fd_ = -1;
    std::uint64_t end_ = 0;
    // Free ranges by offset, neighbours joined, and their bytes.
    std::map<std::uint64_t, std::uint64_t> free_;
    std::uint64_t freeBytes_ = 0;
    std::uint64_t keptFree_ = kKeptFree;
};

// What the unread bodies of a holder may hold in memory, and the file for the rest.
struct HeldBytes {
    std::size_t inMemory = 0;
    std::size_t memoryBudget = SIZE_MAX;
    SpillFile spill;
    // Read and no longer wanted: taken back with spill.release, under the holder's guard.
    std::vector<SpillRange> toRelease;
};

// A whole body taken out of its holder, read without the holder's lock: once a body is whole
// nothing else writes it, and its spill ranges stay until they are handed back.
struct DetachedBody {
    std::string memory;
    std::size_t memoryFrom = 0;
    std::vector<SpillRange> ranges;
};

// Appends the bytes of ranges to out; false when the file cannot give them.
bool readRanges(const SpillFile& spill, const std::vector<SpillRange>& ranges, std::string& out);

// One body: in memory up to kHeldBodyBytesInMemory unread bytes while the pool's budget allows,
// and from then on in the pool's spill file.
class HeldBody {
  public:
    explicit HeldBody(HeldBytes& pool) : pool_(pool) {}
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;
    ~HeldBody() { clear(); }

    // False when the spill file cannot take the bytes: the body is not whole any more.
    bool append(std::string_view piece) {
        const std::size_t unread = memory_.size() - memoryRead_;
        if (!spilled_ && unread + piece.size() <= kHeldBodyBytesInMemory &&
            pool_.inMemory + piece.size() <= pool_.memoryBudget) {
            memory_.append(piece);
            pool_.inMemory += piece.size();
            return true;
        }
        return appendSpilling(piece);
    }

    // Moves unread bytes, at most kHeldReadPiece, to out (replacing what it held); false when
    // the spill file cannot be read.
    bool take(std::string& out);
    // Takes the unread bytes out, to be read without the holder's lock.
    DetachedBody detach();
    // The unread bytes held in memory, or where they wait in the spill file.
    void snapshot(std::string& memory, std::vector<SpillRange>& ranges) const;
    bool empty() const {
        return spilled_ ? firstExtent_ == extents_.size() : memoryRead_ == memory_.size();
    }
    // Drops the unread bytes; their spill space goes to the pool's toRelease.
    void clear();

  private:
    using Extent = SpillRange;

    bool appendSpilling(std::string_view piece);
    bool spill(std::string_view bytes);

    HeldBytes& pool_;
    std::string memory_;
    std::size_t memoryRead_ = 0;
    bool spilled_ = false;
    std::vector<Extent> extents_;
    std::size_t firstExtent_ = 0;  // extents before it are read
};

}  // namespace sitegrab::http
