/*
 * Holds answer bodies for a later reader, moving one from memory to a shared temporary file when
 * it outgrows its allowance. A spilled body keeps, in order, the extents where its bytes went;
 * reading walks them and queues what was read in the pool's toRelease. That space is reused only
 * after release takes it, and the ranges release returns are for punch, having left the free map
 * first.
 */
#include "http/held_answers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

namespace sitegrab::http {
namespace {

// An unnamed file in the temporary folder, gone when closed.
int openSpillFile() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Reached when the folder gives no O_TMPFILE file; unlinking the named one at once leaves it
    // alive only through its descriptor.
    std::string name = folder + "/sitegrab-body-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// Ranges in file order with neighbours joined, so that each is given back in one call.
std::vector<SpillRange> joinedRanges(std::vector<SpillRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const SpillRange& a, const SpillRange& b) { return a.at < b.at; });
    std::vector<SpillRange> joined;
    for (const SpillRange& range : ranges) {
        // {0,10}, {10,5}, {20,4} become {0,15}, {20,4}.
        if (!joined.empty() && joined.back().at + joined.back().size == range.at) {
            joined.back().size += range.size;
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

}  // namespace

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool SpillFile::write(std::string_view bytes, std::vector<SpillRange>& into, std::size_t from) {
    // A failed open leaves fd_ negative, so the next write tries again.
    if (fd_ < 0 && (fd_ = openSpillFile()) < 0) return false;
    while (!bytes.empty()) {
        // Each pass fills one place: with 100 bytes free at 0 and the end at 500, 250 bytes become
        // {0,100} and {500,150}, and the end moves to 650.
        std::uint64_t at = end_;
        std::uint64_t room = bytes.size();
        const auto first = free_.begin();
        if (first != free_.end()) {
            at = first->first;
            room = std::min<std::uint64_t>(first->second, bytes.size());
        }
        const auto n = static_cast<std::size_t>(room);
        for (std::size_t done = 0; done < n;) {
            const ssize_t w =
                ::pwrite(fd_, bytes.data() + done, n - done, static_cast<off_t>(at + done));
            if (w <= 0) return false;
            done += static_cast<std::size_t>(w);
        }
        // The accounts change only once the whole piece is written, so a failed write leaves its
        // range free.
        if (first != free_.end()) {
            const std::uint64_t left = first->second - room;
            free_.erase(first);
            if (left > 0) free_.emplace(at + room, left);
            freeBytes_ -= room;
        } else {
            end_ += room;
        }
        // Extents before from are already read; growing one of them would hide the new bytes from
        // the reader.
        if (into.size() > from && into.back().at + into.back().size == at) {
            into.back().size += room;
        } else {
            into.push_back(SpillRange{at, room});
        }
        bytes.remove_prefix(n);
    }
    return true;
}

bool SpillFile::read(std::uint64_t at, char* out, std::size_t n) const {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(at + got));
        // Zero means the file ended early, which fails like an error.
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::vector<SpillRange> SpillFile::release(const std::vector<SpillRange>& ranges) {
    std::vector<SpillRange> toPunch;
    if (fd_ < 0 || ranges.empty()) return toPunch;
    for (const SpillRange& range : ranges) {
        if (range.size == 0) continue;
        std::uint64_t at = range.at;
        std::uint64_t size = range.size;
        // With {0,10} and {20,5} free, releasing {10,10} finds 20 here, joins both sides and
        // leaves {0,25}.
        auto next = free_.lower_bound(at);
        if (next != free_.begin()) {
            const auto before = std::prev(next);
            if (before->first + before->second == at) {
                at = before->first;
                size += before->second;
                free_.erase(before);
            }
        }
        if (next != free_.end() && next->first == at + size) {
            size += next->second;
            next = free_.erase(next);
        }
        free_.emplace_hint(next, at, size);
        // The neighbours' bytes were counted when they were released.
        freeBytes_ += range.size;
    }
    // Past the limit all free space goes, not just the excess, and emptying the map keeps write
    // from reusing a range while it is punched.
    if (freeBytes_ > keptFree_) {
        toPunch.reserve(free_.size());
        for (const auto& [at, size] : free_) toPunch.push_back(SpillRange{at, size});
        free_.clear();
        freeBytes_ = 0;
    }
    return toPunch;
}

void SpillFile::punch(std::vector<SpillRange> ranges) const {
    if (fd_ < 0) return;
    for (const SpillRange& range : joinedRanges(std::move(ranges))) {
        if (range.size == 0) continue;
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(range.at),
                    static_cast<off_t>(range.size));
    }
}

std::uint64_t SpillFile::bytesOnDisk() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

bool readRanges(const SpillFile& spill, const std::vector<SpillRange>& ranges, std::string& out) {
    for (const SpillRange& range : ranges) {
        const std::size_t from = out.size();
        // out grows before the read, so after a failure its tail is not body bytes.
        out.resize(from + static_cast<std::size_t>(range.size));
        if (!spill.read(range.at, out.data() + from, static_cast<std::size_t>(range.size))) {
            return false;
        }
    }
    return true;
}

bool HeldBody::appendSpilling(std::string_view piece) {
    if (!spilled_) {
        spilled_ = true;
        // What is unread in memory goes to the file before the new piece, which keeps the body in
        // order.
        if (!spill(std::string_view(memory_).substr(memoryRead_))) return false;
        // inMemory counts the whole buffer, its read part included, until the buffer is emptied.
        pool_.inMemory -= memory_.size();
        memory_.clear();
        memory_.shrink_to_fit();
        memoryRead_ = 0;
    }
    return spill(piece);
}

bool HeldBody::take(std::string& out) {
    out.clear();
    if (!spilled_) {
        // A small untouched body is handed over without a copy.
        if (memoryRead_ == 0 && memory_.size() <= kHeldReadPiece) {
            pool_.inMemory -= memory_.size();
            out.swap(memory_);
            return true;
        }
        // A 600 KiB body leaves in pieces of 256, 256 and 88 KiB, and the pool's count drops by
        // 600 KiB only at the last.
        const std::size_t n = std::min(kHeldReadPiece, memory_.size() - memoryRead_);
        out.assign(memory_, memoryRead_, n);
        memoryRead_ += n;
        if (memoryRead_ == memory_.size()) {
            pool_.inMemory -= memory_.size();
            memory_.clear();
            memoryRead_ = 0;
        }
        return true;
    }
    // Needs unread bytes: when empty() is true there is no extent here.
    Extent& first = extents_[firstExtent_];
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHeldReadPiece, first.size));
    out.resize(n);
    if (!pool_.spill.read(first.at, out.data(), n)) return false;
    pool_.toRelease.push_back(SpillRange{first.at, n});
    // The extent's end stays put, so a later spill can still join it.
    first.at += n;
    first.size -= n;
    if (first.size == 0) ++firstExtent_;
    return true;
}

DetachedBody HeldBody::detach() {
    DetachedBody whole;
    if (!spilled_) {
        pool_.inMemory -= memory_.size();
        whole.memory = std::move(memory_);
        whole.memoryFrom = memoryRead_;
        memory_.clear();
        memoryRead_ = 0;
        return whole;
    }
    // These ranges are not queued for release here, since the detached body has yet to be read
    // from them.
    whole.ranges.assign(extents_.begin() + static_cast<std::ptrdiff_t>(firstExtent_),
                        extents_.end());
    extents_.clear();
    firstExtent_ = 0;
    spilled_ = false;
    return whole;
}

void HeldBody::snapshot(std::string& memory, std::vector<SpillRange>& ranges) const {
    // Just one of the two outputs is set; the other keeps what it held.
    if (!spilled_) {
        memory.assign(memory_, memoryRead_);
        return;
    }
    ranges.assign(extents_.begin() + static_cast<std::ptrdiff_t>(firstExtent_), extents_.end());
}

void HeldBody::clear() {
    pool_.inMemory -= memory_.size();
    memory_.clear();
    memoryRead_ = 0;
    // Earlier extents were queued by take; queueing them again would free the same space twice.
    for (std::size_t i = firstExtent_; i < extents_.size(); ++i) {
        pool_.toRelease.push_back(extents_[i]);
    }
    extents_.clear();
    firstExtent_ = 0;
    spilled_ = false;
}

bool HeldBody::spill(std::string_view bytes) {
    // A first spill may find all of memory already read, and then has nothing to write.
    if (bytes.empty()) return true;
    return pool_.spill.write(bytes, extents_, firstExtent_);
}

}  // namespace sitegrab::http
