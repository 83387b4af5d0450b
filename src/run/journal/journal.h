#pragma once

// The run's journal: what a run records as it goes, so a stopped, failed or killed run can be
// continued. Chosen once when a run begins (the run state in SQLite, or one that keeps nothing)
// and never null, so the walk, the download pass and the front ends record without asking
// whether anything is kept.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "run/failures.h"
#include "run/stored_record.h"
#include "run/tally.h"

namespace sitegrab::run {

enum class RunStatus : std::uint8_t { Running, Stopped, Finished, Failed };
enum class RunPhase : std::uint8_t { Crawl, Download };
std::string_view runStatusName(RunStatus status);

// The sets of lower-cased URLs a run keeps: the known pages and files, the files the crawl pass
// already stored, and a set for what is stored complete.
enum class KnownSet : std::uint8_t { Pages, Files, StoredInCrawl, Complete };

// One frame of the walk: the pending links of a page in walk order and how far it has got.
struct SavedFrame {
    std::vector<std::string> links;
    std::uint64_t next = 0;
    bool operator==(const SavedFrame&) const = default;
};

// What a run stored for a URL, so that an update asks for it again with the validators its
// answer carried, and notices a file changed on disk since (its size or time not as recorded).
struct StoredAnswer {
    std::string url;           // as the lists name it
    std::string path;          // the stored file, relative to the mirror's root
    std::string etag;          // the answer's ETag, as sent; empty when none
    std::string lastModified;  // its Last-Modified, as sent; empty when none
    std::string contentType;   // its Content-Type, as sent: what the answer was, for the walk
    std::uint64_t size = 0;    // the file's size and time once stored
    std::int64_t mtimeNs = 0;
    // The answer's body as it came (text::ContentHash), before -k converted it: an update
    // compares the next answer with it. 0 when not known (a row from before hashes were kept).
    std::uint64_t hash = 0;
    bool operator==(const StoredAnswer&) const = default;
};

// Makes a frame only for a journal that keeps frames: the walk's copy of its links costs
// nothing when none is kept.
using FrameMaker = std::function<SavedFrame()>;

class Journal {
  public:
    virtual ~Journal() = default;

    virtual RunStatus status() const = 0;
    virtual void setStatus(RunStatus status) = 0;
    virtual RunPhase phase() const = 0;
    virtual void setPhase(RunPhase phase) = 0;

    // The start address led to url on another host before anything was stored, and the run took
    // that site for its own: a resumed run goes on with it.
    virtual void adoptSite(std::string_view url) = 0;

    // The page list and the file list, in order.
    virtual void appendPage(std::string_view url) = 0;
    virtual void removeLastPage() = 0;  // the last page turned out to be a file
    virtual void appendFile(std::string_view url) = 0;
    // Adds key to the set; false when it was there already.
    virtual bool addKnown(KnownSet set, std::string_view key) = 0;

    // The walk, frame 0 the start page. Saving a frame drops every frame above it.
    virtual void saveFrame(std::size_t depth, const FrameMaker& frame) = 0;
    virtual void advanceFrame(std::size_t depth, std::uint64_t next) = 0;
    virtual void popFrame(std::size_t depth) = 0;  // drops depth and above
    // The frame at depth written anew (its links compacted), the frames above it kept.
    virtual void replaceFrame(std::size_t depth, const FrameMaker& frame) = 0;
    // The walk as recorded, to go on from; empty when none is.
    virtual std::vector<SavedFrame> frames() = 0;

    // The download pass goes through the file list in order: the files before this index have
    // had their turn (stored, or failed and counted).
    virtual void setFilesDone(std::uint64_t files) = 0;
    virtual std::uint64_t filesDone() const = 0;

    virtual void appendFailure(const FailureRecord& failure) = 0;
    // The records of failure's URL and work go: a resume tries that work again, and records it
    // anew if it fails again.
    virtual void removeFailure(const FailureRecord& failure) = 0;
    virtual std::vector<FailureRecord> failures() = 0;

    // What was stored for answer.url, replacing what was recorded of it before.
    virtual void recordStored(const StoredAnswer& answer) = 0;
    // The file at path (relative to the mirror's root) was written again by the run itself (the
    // settle): its record takes the size and time it has now.
    virtual void restampStored(std::string_view path, std::uint64_t size, std::int64_t mtimeNs) = 0;

    // When the batch is due, hands it over to be committed; call it where the state agrees
    // with itself. commitDue tells whether it is, so what must be done first can be.
    virtual void commitIfDue() = 0;
    virtual bool commitDue() const = 0;
    // Something the commit's hook adds (the -k record the settle rewrites) changed: the batch is
    // open, so a commit comes due as for any record.
    virtual void noteChange() = 0;
    // Commits what is recorded and returns once it is where a kill cannot take it.
    virtual void commit() = 0;
    // Drops what is not committed and records nothing more but the status and the files the run
    // rewrote itself (restampStored): after a stop, the work since the last commit may hold a
    // page or file cut short.
    virtual void abandon() = 0;
    virtual void setBatch(std::chrono::milliseconds interval, std::uint64_t maxChanges) = 0;

    // The first failure to keep the journal, or empty.
    virtual const std::string& error() const = 0;
};

}  // namespace sitegrab::run
