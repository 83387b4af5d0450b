/*
 * Keeps a compact record of targets (URL, path, outcome, flags) and of pages (a path and its
 * packed links). A target is one 64-bit word that points into a text arena; a page is a position
 * and a size in PageSpill, which gathers bytes in memory and moves them to an unnamed file. Two
 * Index tables lead from a hash to a number, and the full text is then compared. Changed text is
 * appended anew and the word repointed. Const lookups also write to shared buffers (scratch_, the
 * spill's read cache), so two threads must not use one record at once.
 */
#include "run/stored_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "run/journal/record_formats.h"
#include "text/text_ops.h"

namespace sitegrab::run {
namespace {

// A target's word, from the low end: the arena position in kPositionBits bits, two bits of
// outcome, the moved bit, the changed bit. A page's word is a spill position with the changed bit
// at the very top, so positions have to stay below 2^63.
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << UrlArena::kPositionBits) - 1;
constexpr int kOutcomeShift = UrlArena::kPositionBits;
constexpr std::uint64_t kMovedBit = std::uint64_t{1} << (UrlArena::kPositionBits + 2);
constexpr std::uint64_t kTargetChangedBit = std::uint64_t{1} << (UrlArena::kPositionBits + 3);
constexpr std::uint64_t kPageChangedBit = std::uint64_t{1} << 63;

// Gathered before a write: a page's record is some hundred bytes.
constexpr std::size_t kSpillBuffer = std::size_t{64} << 10;
// Read at once: a settle reads the pages in the order they were written.
constexpr std::size_t kSpillReadAhead = std::size_t{256} << 10;

// The low half of an erased slot. A live slot holds its index plus one there, which leaves a slot
// of 0 to mean empty.
constexpr std::uint64_t kTombstone = 0xFFFFFFFFULL;
// Has to be a power of two, as does every doubling of it: probes wrap around with size - 1 as a
// mask.
constexpr std::size_t kFirstSlots = 16;

// Index picks a slot by the hash's top bits and takes its tag from the upper half, so the
// multiplication is needed to carry differences in the low bits upwards.
std::uint64_t mixed(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// One pread may bring fewer bytes than asked, so it goes on from where the last one stopped. The
// end of the file before size bytes counts as a failure, and out may then be partly filled.
bool preadAll(int fd, char* out, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool pwriteAll(int fd, std::string_view bytes, std::uint64_t at) {
    while (!bytes.empty()) {
        const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
        at += static_cast<std::uint64_t>(put);
    }
    return true;
}

// Seven bits a byte, lowest first, the high bit set on all but the last byte: 300 becomes 0xAC
// 0x02, and values below 128 take one byte.
void putNumber(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// The path that begins a page's spilled bytes, and where its links begin.
bool splitPage(std::string_view bytes, std::string_view& path, std::string_view& links) {
    // Empty bytes give false, which is how the callers see a page that holds nothing.
    std::uint64_t size = 0;
    std::size_t at = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at == bytes.size()) return false;
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        size |= std::uint64_t{byte & 0x7FU} << shift;
        if ((byte & 0x80) == 0) break;
    }
    // Compared by subtraction, since at + size could wrap around for a huge size.
    if (size > bytes.size() - at) return false;
    path = bytes.substr(at, size);
    links = bytes.substr(at + size);
    return true;
}

}  // namespace

// ---- PageSpill

PageSpill::~PageSpill() {
    if (fd_ >= 0) ::close(fd_);
}

bool PageSpill::open() const {
    // Opened at the first flush, so a record that stays small makes no file. A failure to open is
    // remembered in failed_ and not tried again until clear.
    if (fd_ >= 0) return true;
    if (failed_) return false;
    std::error_code ignored;
    // Made a moment before the first page is stored in it.
    if (!folder_.empty()) std::filesystem::create_directories(folder_, ignored);
    const std::string folder = folder_.empty() ? std::string(".") : folder_;
    // An error from making the folder needs no handling of its own: the open here then fails too.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // A file system without unnamed files: a name, gone at once.
        std::string name = folder + "/.sitegrab-record-XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) failed_ = true;
    return fd_ >= 0;
}

void PageSpill::flush() {
    if (pending_.empty() || !open()) return;
    // On failure flushed_ and pending_ stay as they were, so positions already handed out still
    // lead to the bytes in memory. Whatever part reached the file lies past flushed_, where read
    // does not look in the file.
    if (!pwriteAll(fd_, pending_, flushed_)) {
        // A full disk: what is recorded from now on stays in memory.
        failed_ = true;
        return;
    }
    flushed_ += pending_.size();
    pending_.clear();
}

// The position counts all bytes ever appended, wherever they are: with 65536 flushed and 100
// pending, the next record is at 65636. A flush moves bytes from memory to the file without
// changing their positions.
std::uint64_t PageSpill::append(std::string_view bytes) {
    const std::uint64_t at = flushed_ + pending_.size();
    pending_ += bytes;
    if (pending_.size() >= kSpillBuffer && !failed_) flush();
    return at;
}

std::string PageSpill::read(std::uint64_t position, std::size_t size) const {
    std::string out;
    // Positions from flushed_ on are still in memory. A range across the border is joined from
    // both: with flushed_ at 1000, 30 bytes from 990 are 10 from the file and 20 from pending_.
    if (position >= flushed_) {
        out.assign(pending_, static_cast<std::size_t>(position - flushed_), size);
        return out;
    }
    const auto fromFile =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, flushed_ - position));
    out = readFile(position, fromFile);
    if (fromFile < size) out.append(pending_, 0, size - fromFile);
    return out;
}

std::string PageSpill::readFile(std::uint64_t position, std::size_t size) const {
    std::string out;
    // The cached stretch stays true while the file grows, because bytes below flushed_ are not
    // written again. The whole range has to lie inside it; a partial hit is read afresh.
    if (position >= cachedAt_ && position + size <= cachedAt_ + cached_.size()) {
        out.assign(cached_, static_cast<std::size_t>(position - cachedAt_), size);
        return out;
    }
    if (fd_ < 0) return out;
    // A read as large as the cache goes straight to the caller and leaves the cached stretch as it
    // was.
    if (size >= kSpillReadAhead) {
        out.resize(size);
        if (!preadAll(fd_, out.data(), size, position)) out.clear();
        return out;
    }
    // The stretch starts at the wanted position and stops at flushed_. The caller asks for nothing
    // past flushed_, so the stretch holds at least size bytes.
    const auto stretch =
        static_cast<std::size_t>(std::min<std::uint64_t>(kSpillReadAhead, flushed_ - position));
    cached_.resize(stretch);
    if (!preadAll(fd_, cached_.data(), stretch, position)) {
        // A half-filled stretch must not answer a later read.
        cached_.clear();
        return out;
    }
    cachedAt_ = position;
    out.assign(cached_, 0, size);
    return out;
}

// Closing the file frees its space, as it has no name. Positions start from 0 again, so those
// handed out before mean nothing now, and a failed spill gets another try.
void PageSpill::clear() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = false;
    flushed_ = 0;
    pending_.clear();
    pending_.shrink_to_fit();
    cached_.clear();
    cached_.shrink_to_fit();
    cachedAt_ = 0;
}

// ---- StoredRecord::Index

template <typename Same>
std::uint32_t StoredRecord::Index::find(std::uint64_t hash, Same same) const {
    // Needed before the shift below: without slots shift_ is 64, and shifting a 64-bit value by 64
    // is undefined.
    if (slots_.empty()) return kNoTarget;
    const std::uint64_t tag = hash >> 32;
    const std::size_t mask = slots_.size() - 1;
    // Starts at the slot the top bits name, with 16 slots the top four, and walks on until an
    // empty slot. insert keeps at least a quarter of the slots empty, so the walk ends.
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) return kNoTarget;
        const std::uint64_t held = slot & 0xFFFFFFFFULL;
        // Equal tags may still be different keys, so same decides. The tag comes first because
        // same can cost a read from the spill.
        if (held != kTombstone && (slot >> 32) == tag &&
            same(static_cast<std::uint32_t>(held - 1))) {
            return static_cast<std::uint32_t>(held - 1);
        }
    }
}

// Does not look for an equal key: callers find first. Of 16 slots 12 can be used and the
// thirteenth entry calls grow; a table without slots grows at its first entry.
void StoredRecord::Index::insert(std::uint64_t hash, std::uint32_t index) {
    // At most three quarters full, tombstones counted: probes stay short, slots few.
    if (4 * (used_ + 1) > 3 * slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        if (slots_[i] == 0) {
            slots_[i] = ((hash >> 32) << 32) | (std::uint64_t{index} + 1);
            ++used_;
            return;
        }
    }
}

// Needs the hash the entry was inserted with, or the walk may end at an empty slot before reaching
// it. The entry is known by its index alone.
void StoredRecord::Index::erase(std::uint64_t hash, std::uint32_t index) {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) return;
        if ((slot & 0xFFFFFFFFULL) == std::uint64_t{index} + 1) {
            // A tombstone and not 0, since an empty slot would end the walk for entries placed
            // behind this one. used_ still counts it until grow.
            slots_[i] = (slot & ~0xFFFFFFFFULL) | kTombstone;
            return;
        }
    }
}

void StoredRecord::Index::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    shift_ = 64;
    used_ = 0;
}

// Rebuilds with live entries only, in the smallest power of two that is at least 2 * (live + 1).
// Twelve live entries ask for 26 and get 32 slots; four live among eight tombstones ask for 10 and
// stay at 16, merely swept.
void StoredRecord::Index::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    std::size_t live = 0;
    for (const std::uint64_t slot : old) {
        if (slot != 0 && (slot & 0xFFFFFFFFULL) != kTombstone) ++live;
    }
    std::size_t size = kFirstSlots;
    while (size < 2 * (live + 1)) size *= 2;
    // Past 2^32 slots the 32-bit tag would no longer hold all the bits that choose a slot, and the
    // loop below works from the tag alone.
    if (size > (std::size_t{1} << 32)) throw std::length_error("StoredRecord: too many entries");
    slots_.assign(size, 0);
    shift_ = 64 - std::countr_zero(slots_.size());
    used_ = 0;
    const std::size_t mask = slots_.size() - 1;
    // The slot's index is the hash's top bits, all of them in the tag.
    for (const std::uint64_t slot : old) {
        if (slot == 0 || (slot & 0xFFFFFFFFULL) == kTombstone) continue;
        // The same start as hash >> shift_ gives: with 32 slots shift_ is 59, and the tag shifted
        // by 27 leaves the same five bits.
        for (std::size_t i = (slot >> 32) >> (shift_ - 32);; i = (i + 1) & mask) {
            if (slots_[i] == 0) {
                slots_[i] = slot;
                ++used_;
                break;
            }
        }
    }
}

// ---- StoredRecord

StoredRecord::StoredRecord() : spill_(std::make_unique<PageSpill>()) {}
StoredRecord::~StoredRecord() = default;
StoredRecord::StoredRecord(StoredRecord&&) noexcept = default;
StoredRecord& StoredRecord::operator=(StoredRecord&&) noexcept = default;

void StoredRecord::setSpillFolder(std::string folder) { spill_->setFolder(std::move(folder)); }

namespace {

// Eight bytes of text from at (fewer at its end, the rest zero), ASCII letters lower-cased.
std::uint64_t loweredWord(const char* at, std::size_t size) {
    // Copied with memcpy because at may stand at any alignment and fewer than eight bytes may be
    // left.
    std::uint64_t word = 0;
    std::memcpy(&word, at, std::min<std::size_t>(size, 8));
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // With the high bits cleared, no sum below carries into the next byte: the largest is 0x7F +
    // 0x3F = 0xBE.
    const std::uint64_t low7 = word & ~kHigh;
    // A byte's high bit: from 'A' on, and past 'Z'; none for bytes of 0x80 and up.
    const std::uint64_t fromA = low7 + 0x3F3F3F3F3F3F3F3FULL;
    // 'Z' (0x5A) gives 0x7F and leaves the high bit clear, '[' (0x5B) gives 0x80 and sets it. The
    // upper-case bytes are left with 0x80, and shifted by two that is 0x20, the bit that makes 'A'
    // into 'a'.
    const std::uint64_t pastZ = low7 + 0x2525252525252525ULL;
    const std::uint64_t upper = fromA & ~pastZ & ~word & kHigh;
    return word | (upper >> 2);
}

char foldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Of equal sizes.
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && foldedAscii(a[i]) != foldedAscii(b[i])) return false;
    }
    return true;
}

// Reads what appendTarget wrote; the arena's bytes are the record's own, never outside input.
std::uint64_t takeNumber(std::string_view& bytes) {
    // Takes the bytes it reads off the front, so calls in a row walk through an entry's fields in
    // the order appendTarget put them.
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        value |= std::uint64_t{byte & 0x7FU} << shift;
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

}  // namespace

// URLs that differ only in ASCII case must hash alike, or urlIs would never be asked about them.
// The size goes in first because the last word is padded with zeros. Where text::toLower keeps a
// letter that is lowered here, the two URLs merely share a hash and urlIs tells them apart.
std::uint64_t StoredRecord::urlHash(std::string_view url) {
    // Eight bytes a step, lower-cased as read: a probe makes no lower-cased copy of the URL.
    std::uint64_t h = url.size() * 0x9E3779B97F4A7C15ULL;
    for (std::size_t at = 0; at < url.size(); at += 8) {
        h = std::rotl(h ^ loweredWord(url.data() + at, url.size() - at), 27) *
            0x9E3779B97F4A7C15ULL;
    }
    return mixed(h ^ (h >> 29));
}

std::uint64_t StoredRecord::pathHash(std::string_view path) {
    // std::hash promises no good spread in the top bits, which Index relies on. Paths are hashed
    // with their letter case.
    return mixed(std::hash<std::string_view>{}(path));
}

// hash has to be urlHash(url). A caller that finds nothing can pass the same hash on to addTarget.
std::uint32_t StoredRecord::findTarget(std::string_view url, std::uint64_t hash) const {
    return targetIndex_.find(hash, [&](std::uint32_t i) { return urlIs(i, url); });
}

std::uint32_t StoredRecord::findTarget(std::string_view url) const {
    return findTarget(url, urlHash(url));
}

// Goes from the cheapest test to the dearest: size, exact bytes, ASCII case folded, and only then
// lower-cased copies. It overwrites scratch_, so url must not be a view of it.
bool StoredRecord::urlIs(std::uint32_t index, std::string_view url) const {
    std::string_view bytes = strings_.at(targets_[index] & kPositionMask);
    const std::uint64_t headId = takeNumber(bytes);
    // The argument is evaluated before substr looks at bytes, so rest begins just after the size
    // that was read.
    const std::string_view rest = bytes.substr(0, static_cast<std::size_t>(takeNumber(bytes)));
    const std::string_view head = headId == 0 ? std::string_view() : heads_[headId - 1];
    if (head.size() + rest.size() != url.size()) return false;
    const std::string_view urlHead = url.substr(0, head.size());
    const std::string_view urlRest = url.substr(head.size());
    if (urlHead == head && urlRest == rest) return true;
    if (!sameIgnoringAsciiCase(urlHead, head) || !sameIgnoringAsciiCase(urlRest, rest)) {
        return false;
    }
    // The same but for letter case: the same as text::toLower has it (it keeps the second byte
    // of a GBK character), which only a URL named in other letters comes to.
    urlInto(index, scratch_);
    return text::toLower(scratch_) == text::toLower(url);
}

std::uint32_t StoredRecord::addTarget(std::string_view url, std::string_view path, Outcome outcome,
                                      bool moved) {
    return addTarget(url, urlHash(url), path, outcome, moved);
}

// Ids count from 1, an id's text being heads_[id - 1]; 0 means no head.
std::uint32_t StoredRecord::knownHead(std::string_view head) const {
    const auto it = headIds_.find(head);
    return it == headIds_.end() ? 0 : it->second;
}

std::uint32_t StoredRecord::headId(std::string_view head) {
    if (head.empty()) return 0;
    if (const std::uint32_t known = knownHead(head); known != 0) return known;
    // With the dictionary full the answer is 0, and appendTarget then writes the text out in full.
    if (heads_.size() >= kMaxHeads) return 0;
    heads_.emplace_back(head);
    const auto id = static_cast<std::uint32_t>(heads_.size());
    headIds_.emplace(std::string(head), id);
    return id;
}

namespace {

// How many bytes a and b end with alike.
std::size_t sharedEnd(std::string_view a, std::string_view b) {
    std::size_t shared = 0;
    while (shared < a.size() && shared < b.size() &&
           a[a.size() - 1 - shared] == b[b.size() - 1 - shared]) {
        ++shared;
    }
    return shared;
}

// The longest name of its own a path may end with after the URL's bytes (a folder's
// "index.html", -E's ".html") and still have its head found.
constexpr std::size_t kLongestOwnEnding = 16;

}  // namespace

// A target as the arena holds it: the URL as a shared head (its scheme and host) and the rest,
// then the path as a shared head (the mirror root, mostly) and how many bytes it ends with of
// the URL's (mode 1), then perhaps a few bytes of its own (mode 3), or whole (mode 2). A path
// makes a new head only where the URL's whole path follows it, a folder that the host's other
// targets share: a head made of a path's own name would be used once, and enough of them would
// fill the dictionary for good.
std::uint64_t StoredRecord::appendTarget(std::string_view url, std::string_view path) {
    std::string& out = scratch_;
    out.clear();
    std::size_t hostEnd = 0;
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        const std::size_t slash = url.find('/', scheme + 3);
        hostEnd = slash == std::string_view::npos ? url.size() : slash + 1;
    }
    const std::uint32_t urlHead = headId(url.substr(0, hostEnd));
    const std::string_view rest = urlHead == 0 ? url : url.substr(hostEnd);
    putNumber(out, urlHead);
    putNumber(out, rest.size());
    out += rest;
    if (path.empty()) {
        // Mode 0: no path. hasPath looks for just this.
        putNumber(out, 0);
        return strings_.append(out);
    }
    // The URL's bytes after its host: a path that ends with all of them stands in a folder.
    const std::size_t urlPath = url.size() - hostEnd;
    // For that URL and the path "out/a.b/c/d.html" the shared end is "/a.b/c/d.html", 13 bytes,
    // and before is "out". The URL's path is 8 bytes, so "out" may become a head, and the entry is
    // mode 1, the head's id and 13.
    const std::size_t shared = sharedEnd(path, url);
    const std::string_view before = path.substr(0, path.size() - shared);
    // A head already known is used even if the path shares little with the URL, as that adds
    // nothing to the dictionary.
    std::uint32_t pathHead = knownHead(before);
    if (pathHead == 0 && shared >= urlPath) pathHead = headId(before);
    if (pathHead != 0 || shared == path.size()) {
        putNumber(out, 1);
        putNumber(out, pathHead);
        putNumber(out, shared);
        return strings_.append(out);
    }
    for (std::size_t own = 1; own <= std::min(kLongestOwnEnding, path.size()); ++own) {
        const std::string_view named = path.substr(0, path.size() - own);
        const std::size_t sharedBefore = sharedEnd(named, url);
        if (sharedBefore < urlPath) continue;
        const std::uint32_t head = headId(named.substr(0, named.size() - sharedBefore));
        // The head is needed but the dictionary is full, so the path is written whole below.
        if (head == 0 && sharedBefore != named.size()) break;
        putNumber(out, 3);
        putNumber(out, head);
        putNumber(out, sharedBefore);
        putNumber(out, own);
        out += path.substr(path.size() - own);
        return strings_.append(out);
    }
    putNumber(out, 2);
    putNumber(out, path.size());
    out += path;
    return strings_.append(out);
}

void StoredRecord::urlInto(std::uint32_t index, std::string& out) const {
    std::string_view bytes = strings_.at(targets_[index] & kPositionMask);
    const std::uint64_t head = takeNumber(bytes);
    const auto size = static_cast<std::size_t>(takeNumber(bytes));
    if (head == 0) {
        out.assign(bytes.substr(0, size));
    } else {
        out.assign(heads_[head - 1]);
        out.append(bytes.substr(0, size));
    }
}

void StoredRecord::pathInto(std::uint32_t index, std::string& out) const {
    std::string_view bytes = strings_.at(targets_[index] & kPositionMask);
    const std::uint64_t urlHead = takeNumber(bytes);
    const auto restSize = static_cast<std::size_t>(takeNumber(bytes));
    const std::string_view rest = bytes.substr(0, restSize);
    // The path's fields follow the rest of the URL, which has to be stepped over first.
    bytes.remove_prefix(restSize);
    const std::uint64_t mode = takeNumber(bytes);
    out.clear();
    if (mode == 2) {
        const auto size = static_cast<std::size_t>(takeNumber(bytes));
        out.assign(bytes.substr(0, size));
    } else if (mode == 1 || mode == 3) {
        const std::uint64_t head = takeNumber(bytes);
        const auto shared = static_cast<std::size_t>(takeNumber(bytes));
        if (head != 0) out.assign(heads_[head - 1]);
        // The URL's last bytes: in its rest, or reaching into its head.
        if (shared <= rest.size()) {
            out.append(rest.substr(rest.size() - shared));
        } else {
            const std::string& urlHeadBytes = heads_[urlHead - 1];
            out.append(urlHeadBytes, urlHeadBytes.size() - (shared - rest.size()));
            out.append(rest);
        }
        if (mode == 3) {
            const auto own = static_cast<std::size_t>(takeNumber(bytes));
            out.append(bytes.substr(0, own));
        }
    }
}

bool StoredRecord::hasPath(std::uint32_t index) const {
    std::string_view bytes = strings_.at(targets_[index] & kPositionMask);
    takeNumber(bytes);
    const auto restSize = static_cast<std::size_t>(takeNumber(bytes));
    bytes.remove_prefix(restSize);
    return takeNumber(bytes) != 0;
}

std::string StoredRecord::url(std::uint32_t index) const {
    std::string out;
    urlInto(index, out);
    return out;
}

std::string StoredRecord::path(std::uint32_t index) const {
    std::string out;
    pathInto(index, out);
    return out;
}

// Does not check whether the URL is there already, so callers look with findTarget first. hash
// must be urlHash(url), or the target cannot be found again.
std::uint32_t StoredRecord::addTarget(std::string_view url, std::uint64_t hash,
                                      std::string_view path, Outcome outcome, bool moved) {
    const auto index = static_cast<std::uint32_t>(targets_.size());
    // kNoTarget is what a failed search returns, so it cannot be a target's index.
    if (index == kNoTarget) throw std::length_error("StoredRecord: too many targets");
    std::uint64_t word = appendTarget(url, path) |
                         (std::uint64_t{static_cast<std::uint8_t>(outcome)} << kOutcomeShift);
    if (moved) word |= kMovedBit;
    targets_.push_back(word);
    targetIndex_.insert(hash, index);
    return index;
}

StoredRecord::Outcome StoredRecord::outcome(std::uint32_t index) const {
    // The mask drops the moved and changed bits that lie above the outcome.
    return static_cast<Outcome>((targets_[index] >> kOutcomeShift) & 3);
}

bool StoredRecord::moved(std::uint32_t index) const { return (targets_[index] & kMovedBit) != 0; }

void StoredRecord::setPath(std::uint32_t index, std::string_view path) {
    // Without this, setting the same path again would add another copy to the arena.
    if (this->path(index) == path) return;
    // The target's bytes before stay in the arena: a target's path changes once or twice.
    const std::string url = this->url(index);
    // Only the position is replaced; outcome, moved and changed bits stay. The index entry stays
    // valid too, since the URL is the same.
    targets_[index] = (targets_[index] & ~kPositionMask) | appendTarget(url, path);
}

// Like setPath and setMoved, this does not note the target as changed: that takes a call to
// targetChanged.
void StoredRecord::setOutcome(std::uint32_t index, Outcome outcome) {
    std::uint64_t& word = targets_[index];
    word = (word & ~(std::uint64_t{3} << kOutcomeShift)) |
           (std::uint64_t{static_cast<std::uint8_t>(outcome)} << kOutcomeShift);
}

void StoredRecord::setMoved(std::uint32_t index, bool moved) {
    std::uint64_t& word = targets_[index];
    word = moved ? (word | kMovedBit) : (word & ~kMovedBit);
}

StoredRecord::Target StoredRecord::target(std::uint32_t index) const {
    return {url(index), path(index), outcome(index), moved(index)};
}

// Counts the text alone, in the arena and the heads. The target words, the index and the keys of
// headIds_ are not in the sum.
std::size_t StoredRecord::targetBytes() const {
    std::size_t bytes = strings_.capacityBytes();
    for (const std::string& head : heads_) bytes += head.capacity();
    return bytes;
}

// Keeps the targets and pages but sets every outcome back to Pending. With keptTargets at 0,
// targetChanged notes no target until it is raised again, while each page that holds something is
// noted as changed if the record is tracked.
void StoredRecord::beginAgain() {
    for (std::uint32_t i = 0; i < targetCount(); ++i) setOutcome(i, Outcome::Pending);
    clearChangedTargets();
    keptTargets = 0;
    for (std::size_t i = 0; i < pageCount(); ++i) {
        if (hasPage(i)) pageChanged(i);
    }
    settledPages = 0;
    keptSettled = 0;
}

void StoredRecord::targetChanged(std::uint32_t index) {
    // Targets from keptTargets on are not listed. The bit in the word keeps a target from being
    // listed twice, without a search through the list.
    if (!tracked || index >= keptTargets || (targets_[index] & kTargetChangedBit) != 0) return;
    targets_[index] |= kTargetChangedBit;
    changedTargets.push_back(index);
}

void StoredRecord::pageChanged(std::size_t index) {
    if (!tracked || (pageAt_[index] & kPageChangedBit) != 0) return;
    pageAt_[index] |= kPageChangedBit;
    changedPages.push_back(static_cast<std::uint32_t>(index));
}

void StoredRecord::clearChangedTargets() {
    // The bits are cleared through the list, so the list has to be emptied after them: a bit left
    // set would keep its target out of later lists.
    for (const std::uint32_t index : changedTargets) targets_[index] &= ~kTargetChangedBit;
    changedTargets.clear();
}

void StoredRecord::clearChangedPages() {
    for (const std::uint32_t index : changedPages) pageAt_[index] &= ~kPageChangedBit;
    changedPages.clear();
}

std::string StoredRecord::pageBytes(std::size_t index) const {
    // Size 0 marks a page that holds nothing. Otherwise the changed bit has to come off before the
    // word is used as a position.
    if (pageSizes_[index] == 0) return {};
    return spill_->read(pageAt_[index] & ~kPageChangedBit, pageSizes_[index]);
}

// A page that cannot be read or unpacked comes back empty. The path is set last, so a page with a
// path also has its links.
StoredRecord::Page StoredRecord::page(std::size_t index) const {
    Page page;
    const std::string bytes = pageBytes(index);
    std::string_view path, links;
    if (!splitPage(bytes, path, links)) return page;
    if (!journal::unpackStoredLinks(links, targets_.size(), page.links)) {
        page.links.clear();
        return page;
    }
    page.path = std::string(path);
    return page;
}

// For callers that need the path or the links as stored: nothing is unpacked.
StoredRecord::Packed StoredRecord::packedPage(std::size_t index) const {
    const std::string bytes = pageBytes(index);
    std::string_view path, links;
    if (!splitPage(bytes, path, links)) return {};
    return {std::string(path), std::string(links)};
}

std::optional<std::size_t> StoredRecord::findPage(std::string_view path) const {
    if (path.empty()) return std::nullopt;
    const std::uint32_t found = pageIndex_.find(pathHash(path), [&](std::uint32_t i) {
        std::string_view held, links;
        // held and links are views into bytes, so the comparison has to happen while it lives.
        // Each candidate whose tag matches costs such a read.
        const std::string bytes = pageBytes(i);
        return splitPage(bytes, held, links) && held == path;
    });
    if (found == kNoTarget) return std::nullopt;
    return found;
}

void StoredRecord::writePage(std::size_t index, const Page& page) {
    // The word is about to be replaced, so the changed bit is carried over by hand. Neither
    // pageIndex_ nor changedPages is touched here; both are left to the callers.
    const bool changed = (pageAt_[index] & kPageChangedBit) != 0;
    if (page.path.empty()) {
        pageAt_[index] = changed ? kPageChangedBit : 0;
        pageSizes_[index] = 0;
        return;
    }
    std::string bytes;
    putNumber(bytes, page.path.size());
    bytes += page.path;
    bytes += journal::packStoredLinks(page.links);
    // Sizes are kept in 32 bits; a larger one would be cut short without notice.
    if (bytes.size() > 0xFFFFFFFFULL) throw std::length_error("StoredRecord: page too large");
    pageAt_[index] = spill_->append(bytes) | (changed ? kPageChangedBit : 0);
    pageSizes_[index] = static_cast<std::uint32_t>(bytes.size());
}

// A page with a known path is rewritten at its old index, so indexes held elsewhere still fit. A
// new path gets the next index.
std::size_t StoredRecord::putPage(const Page& page) {
    if (const std::optional<std::size_t> found = findPage(page.path)) {
        writePage(*found, page);
        return *found;
    }
    const std::size_t index = pageAt_.size();
    if (index >= kNoTarget) throw std::length_error("StoredRecord: too many pages");
    pageAt_.push_back(0);
    pageSizes_.push_back(0);
    writePage(index, page);
    pageIndex_.insert(pathHash(page.path), static_cast<std::uint32_t>(index));
    return index;
}

void StoredRecord::setPage(std::size_t index, const Page& page) {
    // Read before writePage repoints the page, as erase needs the hash of the old path. When the
    // path stays the same, the index entry does too.
    const Packed before = packedPage(index);
    if (before.path != page.path) {
        if (!before.path.empty()) pageIndex_.erase(pathHash(before.path), index);
        if (!page.path.empty()) pageIndex_.insert(pathHash(page.path), index);
    }
    writePage(index, page);
}

bool StoredRecord::loadPage(std::size_t index, std::string_view path,
                            std::string_view packedLinks) {
    // Pages have to come in rising order of index. Gaps are filled with empty pages: with three
    // pages held, loading index 5 leaves 3 and 4 empty.
    if (index < pageAt_.size() || index >= kNoTarget) return false;
    std::vector<Link> links;
    // Unpacked only as a check, before anything is changed; the packed bytes are then stored as
    // they came. The check is given the number of targets, so the targets have to be loaded before
    // the pages.
    if (!journal::unpackStoredLinks(packedLinks, targets_.size(), links)) return false;
    pageAt_.resize(index + 1, 0);
    pageSizes_.resize(index + 1, 0);
    if (path.empty()) return true;
    std::string bytes;
    putNumber(bytes, path.size());
    bytes += path;
    bytes += packedLinks;
    pageAt_[index] = spill_->append(bytes);
    pageSizes_[index] = static_cast<std::uint32_t>(bytes.size());
    pageIndex_.insert(pathHash(path), static_cast<std::uint32_t>(index));
    return true;
}

}  // namespace sitegrab::run
