#pragma once

// With link conversion: what the run stored, and where the link values of each converted page
// stand, so the pages can be made to agree with what was stored in the end.
//
// A run may convert millions of pages with dozens of links each: the targets are kept in a few
// bytes more than their URLs without host (one arena, an 8-byte entry, an open-addressing index,
// paths told by what they share with the URL),
// and each page's links go to a file of the record's own (PageSpill) as soon as the page is
// converted, read back by the settle; memory holds 12 bytes a page and its slot in an index.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/url_arena.h"

namespace sitegrab::run {

// Append-only bytes in an unnamed file (gone however the process ends), read back by position.
// Writes are gathered in a buffer; while no file can be had or written, the bytes stay in memory,
// so nothing recorded is lost.
class PageSpill {
  public:
    PageSpill() = default;
    ~PageSpill();
    PageSpill(const PageSpill&) = delete;
    PageSpill& operator=(const PageSpill&) = delete;

    // The folder the file is made in (the mirror root); a folder that cannot hold one leaves the
    // bytes in memory. Only before the first append.
    void setFolder(std::string folder) { folder_ = std::move(folder); }
    std::uint64_t append(std::string_view bytes);
    // The size bytes at position, as appended.
    std::string read(std::uint64_t position, std::size_t size) const;
    void clear();

  private:
    bool open() const;
    void flush();
    std::string readFile(std::uint64_t position, std::size_t size) const;

    std::string folder_;
    mutable int fd_ = -1;
    mutable bool failed_ = false;  // no file could be made or written: all stays in pending_
    std::uint64_t flushed_ = 0;    // bytes written to the file; pending_ follows them
    std::string pending_;
    // The last stretch read, so a settle reading pages in order asks the file once a stretch.
    mutable std::uint64_t cachedAt_ = 0;
    mutable std::string cached_;
};

class StoredRecord {
  public:
    enum class Outcome : std::uint8_t { Pending, Stored, NotStored };
    struct Target {
        std::string url;   // absolute, without fragment
        std::string path;  // where the rules store it (the stored path once stored)
        Outcome outcome = Outcome::Pending;
        // Stored elsewhere than links were first pointed at: those links need a new value.
        bool moved = false;
    };
    struct Link {
        std::size_t begin = 0;  // the value's bytes in the stored file as it stands now
        std::size_t length = 0;
        std::uint32_t target = 0;  // index into the targets
        bool inCss = false;        // written where CSS, not HTML, reads it
        bool local = false;        // written as a reference to the target's file
        std::string fragment;      // "#..." as the page wrote it, or empty
        // A hash of the value as it stands in the file now (length bytes from begin): enough to
        // tell the file is still the one written, without a copy of every value.
        std::uint64_t writtenHash = 0;
    };
    struct Page {
        std::string path;  // the stored file; empty for a page dropped
        std::vector<Link> links;
    };
    static constexpr std::uint32_t kNoTarget = ~std::uint32_t{0};

    StoredRecord();
    ~StoredRecord();
    StoredRecord(const StoredRecord&) = delete;
    StoredRecord& operator=(const StoredRecord&) = delete;
    StoredRecord(StoredRecord&&) noexcept;
    StoredRecord& operator=(StoredRecord&&) noexcept;

    // Where the pages' links are kept on disk (the mirror root); before the first page.
    void setSpillFolder(std::string folder);

    // The targets, by index in the order they were added; urls compare ignoring ASCII case.
    std::uint32_t targetCount() const { return static_cast<std::uint32_t>(targets_.size()); }
    std::uint32_t findTarget(std::string_view url) const;  // kNoTarget when absent
    // The target of url, added pending when it is new (second: whether it was), with the path
    // pathOf() gives, asked only then.
    template <typename PathOf>
    std::pair<std::uint32_t, bool> insertTarget(std::string_view url, PathOf pathOf) {
        const std::uint64_t hash = urlHash(url);
        const std::uint32_t found = findTarget(url, hash);
        if (found != kNoTarget) return {found, false};
        return {addTarget(url, hash, pathOf(), Outcome::Pending, false), true};
    }
    std::pair<std::uint32_t, bool> insertTarget(std::string_view url) {
        return insertTarget(url, [] { return std::string(); });
    }
    // Adds a target for a url not yet held.
    std::uint32_t addTarget(std::string_view url, std::string_view path, Outcome outcome,
                            bool moved);
    std::string url(std::uint32_t index) const;
    std::string path(std::uint32_t index) const;
    // The same into out, whose bytes are reused: for the loops over every link.
    void urlInto(std::uint32_t index, std::string& out) const;
    void pathInto(std::uint32_t index, std::string& out) const;
    bool hasPath(std::uint32_t index) const;
    Outcome outcome(std::uint32_t index) const;
    bool moved(std::uint32_t index) const;
    void setPath(std::uint32_t index, std::string_view path);
    void setOutcome(std::uint32_t index, Outcome outcome);
    void setMoved(std::uint32_t index, bool moved);
    Target target(std::uint32_t index) const;
    // The memory the targets' URLs and paths take: the arena's blocks and the shared heads.
    std::size_t targetBytes() const;

    // The pages, by index in the order they were first converted.
    std::size_t pageCount() const { return pageSizes_.size(); }
    bool hasPage(std::size_t index) const { return pageSizes_[index] != 0; }
    Page page(std::size_t index) const;  // read back from the spill
    std::optional<std::size_t> findPage(std::string_view path) const;
    // The page converted at page.path: a new one, or the one at that path replaced.
    std::size_t putPage(const Page& page);
    // The page at index written anew (its links after a settle); an empty path drops it.
    void setPage(std::size_t index, const Page& page);
    // What the journal keeps of a page: its path and its links as packStoredLinks packs them.
    struct Packed {
        std::string path;
        std::string links;
    };
    Packed packedPage(std::size_t index) const;
    // A page as the journal kept it, appended at index (gaps left empty): for a resume.
    bool loadPage(std::size_t index, std::string_view path, std::string_view packedLinks);

    // Pages [0, settledPages) agree with what is stored now: set by the settle as it goes, and
    // back to 0 by anything stored or converted. keptSettled is the value the state holds.
    std::size_t settledPages = 0;
    std::size_t keptSettled = 0;

    // Kept in the run's state (set when the run keeps one): what changed since the record was
    // last handed to it. Targets from keptTargets on are new to it; the older ones and the pages
    // that changed are listed once each.
    bool tracked = false;
    std::uint32_t keptTargets = 0;
    std::vector<std::uint32_t> changedTargets;
    std::vector<std::uint32_t> changedPages;

    // What an update goes on with: every target pending until the update stores it again, every
    // page to be found again and settled, and the whole record new to the update's state.
    void beginAgain();

    void targetChanged(std::uint32_t index);
    void pageChanged(std::size_t index);
    // The lists handed to the state, emptied.
    void clearChangedTargets();
    void clearChangedPages();

  private:
    // Slots of 32 hash bits and an index + 1; the hash's top bits pick the slot.
    class Index {
      public:
        template <typename Same>
        std::uint32_t find(std::uint64_t hash, Same same) const;
        void insert(std::uint64_t hash, std::uint32_t index);
        void erase(std::uint64_t hash, std::uint32_t index);
        void clear();

      private:
        void grow();
        std::vector<std::uint64_t> slots_;
        int shift_ = 64;
        std::size_t used_ = 0;  // entries and tombstones
    };

    // Of the URL's bytes with ASCII letters lower-cased, read in place.
    static std::uint64_t urlHash(std::string_view url);
    std::uint32_t findTarget(std::string_view url, std::uint64_t hash) const;
    // Whether target index's URL is url but for the case of ASCII letters, read in the arena.
    bool urlIs(std::uint32_t index, std::string_view url) const;
    std::uint32_t addTarget(std::string_view url, std::uint64_t hash, std::string_view path,
                            Outcome outcome, bool moved);
    std::uint32_t headId(std::string_view head);
    std::uint32_t knownHead(std::string_view head) const;
    std::uint64_t appendTarget(std::string_view url, std::string_view path);
    static constexpr std::size_t kMaxHeads = 4096;
    static std::uint64_t pathHash(std::string_view path);
    std::string pageBytes(std::size_t index) const;
    void writePage(std::size_t index, const Page& page);

    UrlArena strings_;
    // Per target its bytes' arena position | outcome << 40 | moved << 42 | listed << 43.
    std::vector<std::uint64_t> targets_;
    // The heads URLs and paths share (a scheme and host, the mirror root), by id - 1, and looked
    // up by their text without a copy of it.
    struct HeadHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view head) const {
            return std::hash<std::string_view>{}(head);
        }
    };
    std::vector<std::string> heads_;
    std::unordered_map<std::string, std::uint32_t, HeadHash, std::equal_to<>> headIds_;
    mutable std::string scratch_;  // a target's bytes being made or read
    Index targetIndex_;
    // Per page its spill position (bit 63: listed in changedPages) and size, 0 for no page.
    std::vector<std::uint64_t> pageAt_;
    std::vector<std::uint32_t> pageSizes_;
    Index pageIndex_;
    std::unique_ptr<PageSpill> spill_;
};

}  // namespace sitegrab::run
