#include "mirror/convert_links.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

#include "run/update_records.h"
#include "site/link_rules.h"
#include "site/scope.h"
#include "site/seed_rules.h"
#include "text/encoding.h"
#include "text/files.h"
#include "text/text_ops.h"

namespace sitegrab::mirror {
namespace {

using Record = run::StoredRecord;

constexpr char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A file name as one segment of a file URL: anything but unreserved bytes percent-encoded, so
// no ":" reads as a scheme, no "," splits a srcset, no quote or space ends a value.
void appendSegment(std::string& out, std::string_view name) {
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            appendEscaped(out, c);
        }
    }
}

// An absolute URL written where an HTML attribute or CSS reads it: only what would end or
// change the value is escaped, so the URL itself stays as the rules resolved it.
std::string writtenAbsolute(std::string_view url, bool inCss) {
    std::string out;
    out.reserve(url.size());
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == 0x7F ||
            (inCss && (c == '(' || c == ')' || c == '\\'))) {
            appendEscaped(out, c);
        } else if (c == '&' && !inCss) {
            out += "&amp;";
        } else {
            out += ch;
        }
    }
    return out;
}

std::uint64_t hashOf(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isHtmlAnswer(const http::VisitOutcome& outcome) {
    const std::string mediaType = text::mediaTypeOf(outcome.contentType);
    return mediaType == "text/html" || mediaType == "application/xhtml+xml";
}

// The path of an absolute URL, without its query and fragment.
std::string_view pathOfUrl(std::string_view url) {
    const std::size_t hostAt = url.find("://");
    const std::size_t pathAt = url.find('/', hostAt == std::string_view::npos ? 0 : hostAt + 3);
    if (pathAt == std::string_view::npos) return {};
    const std::string_view path = url.substr(pathAt);
    return path.substr(0, path.find_first_of("?#"));
}

// The as-fetched choice: pages stored byte for byte, nothing recorded. A crawl's pages are written
// on a thread of their own while the walk goes on.
class AsFetched final : public PageKeeper {
  public:
    using PageKeeper::PageKeeper;

    void beginPageStores(run::AppState& state) override {
        pageStores_ = std::make_unique<run::StoreQueue>(kQueuedPageBytes);
        // Their failures come before any recorded after them.
        replacedSettle_ = state.tally.setPendingOutcomes(
            [this, &state] { run::takePageStores(*pageStores_, state, true); });
    }
    void endPageStores(run::AppState& state) override {
        if (!pageStores_) return;
        run::takePageStores(*pageStores_, state, true);
        state.tally.setPendingOutcomes(std::move(replacedSettle_));
        pageStores_.reset();
    }
    run::StoreQueue* pageStores() override { return pageStores_.get(); }
    void takePageStores(run::AppState& state, bool all) override {
        if (pageStores_) run::takePageStores(*pageStores_, state, all);
    }

    std::optional<std::string> convertedPage(run::AppState&, const std::string&, std::string_view,
                                             const LinkValuesOf&) override {
        return std::nullopt;
    }
    // As fetched, but under the name it takes (-E).
    std::string convertStored(run::AppState&, const std::string& fetchedPath,
                              const std::string& path, std::string_view,
                              const LinkValuesOf&) override {
        if (path.empty() || path == fetchedPath) return fetchedPath;
        return moveStoredFile(fetchedPath, path);
    }
    void stored(run::AppState&, std::string_view, const std::string&, bool) override {}
    std::string fileStored(run::AppState&, std::string_view, const http::VisitOutcome& outcome,
                           const std::string& path) override {
        const std::string named = pathOfAnswer(outcome, path);
        return named == path ? path : moveStoredFile(path, named);
    }
    void settle(run::AppState&) override {}
    void findPagesAgain(run::AppState&) override {}
    std::string linksAsServed(const std::string&, std::string bytes) const override {
        return bytes;
    }

  private:
    // Bytes of pages waiting for the store thread before the walk waits for it.
    static constexpr std::size_t kQueuedPageBytes = std::size_t{4} << 20;

    std::unique_ptr<run::StoreQueue> pageStores_;
    run::Tally::Settle replacedSettle_;
};

// Where each target's file stands now (a file later moved into a folder of its name is that
// folder's index.html), asked of the disk once a target while it stays in a small cache: a settle
// goes through every page, and a file name a target is not worth keeping a whole run.
class TargetFiles {
  public:
    explicit TargetFiles(const Record& record) : record_(record), entries_(kEntries) {}
    std::string of(std::uint32_t target) {
        Entry& entry = entries_[target & (kEntries - 1)];
        if (entry.target != target + 1) {
            const std::string path = record_.path(target);
            entry.target = target + 1;
            entry.file = path.empty() ? std::string() : text::storedPathOf(path);
        }
        return entry.file;
    }

  private:
    static constexpr std::size_t kEntries = 4096;
    struct Entry {
        std::uint32_t target = 0;  // index + 1, 0 for none
        std::string file;
    };
    const Record& record_;
    std::vector<Entry> entries_;
};

// Converts each page as it is stored, on the hope that every followed link's target will be
// stored where the rules put it; settle() then turns what was not stored back into absolute URLs
// (and what was stored after all into local files), from the spans recorded per page.
class Converting final : public PageKeeper {
  public:
    Converting(std::shared_ptr<const site::LinkRules> rules, std::shared_ptr<Record> record,
               StoredNames names)
        : PageKeeper(std::move(record), names), rules_(std::move(rules)) {}

    // Each page is stored in place: the keeper converts it as it is written.
    void beginPageStores(run::AppState&) override {}
    void endPageStores(run::AppState&) override {}
    run::StoreQueue* pageStores() override { return nullptr; }
    void takePageStores(run::AppState&, bool) override {}

    std::optional<std::string> convertedPage(run::AppState& state, const std::string& path,
                                             std::string_view body,
                                             const LinkValuesOf& linksOf) override {
        if (path.empty()) return std::nullopt;
        return convert(state, path, body, linksOf());
    }

    std::string convertStored(run::AppState& state, const std::string& fetchedPath,
                              const std::string& path, std::string_view body,
                              const LinkValuesOf& linksOf) override {
        if (path.empty()) return fetchedPath;
        const std::string bytes = convert(state, path, body, linksOf());
        if (!rewriter_.rewrite(path, bytes)) {
            // The copy as fetched stays where it was stored.
            dropPage(path);
            return fetchedPath;
        }
        if (path != fetchedPath) {
            std::error_code ignored;
            std::filesystem::remove(text::storedPathOf(fetchedPath), ignored);
        }
        return path;
    }

    void stored(run::AppState&, std::string_view url, const std::string& path,
                bool targetStored) override {
        Record& record = this->record();
        const std::uint32_t index = targetOf(url, false);
        if (targetStored) {
            const std::string before = record.path(index);
            if (!before.empty() && before != path) record.setMoved(index, true);
            record.setPath(index, path);
            record.setOutcome(index, Record::Outcome::Stored);
        } else if (record.outcome(index) == Record::Outcome::Pending) {
            record.setOutcome(index, Record::Outcome::NotStored);
        } else {
            // Failed again, or after it was stored: nothing on disk changed.
            return;
        }
        record.targetChanged(index);
        // A store may move a file into a folder of its name: every page is looked at again.
        record.settledPages = 0;
    }

    std::string fileStored(run::AppState& state, std::string_view url,
                           const http::VisitOutcome& outcome, const std::string& path) override {
        const bool isHtml = isHtmlAnswer(outcome);
        // A page the rules took for a file (the seed's query pages) is opened as HTML all the
        // same; a sheet served as text/css gets its extension with -E.
        const std::string storedPath = pathOfAnswer(outcome, path);
        // A stylesheet is the one whose links the rules read, by its type or, untyped, its
        // path's extension: "a.css?v=1" is one.
        if (!isHtml && !rules_->listsLinksOf(url, outcome)) {
            const std::string where = storedPath == path ? path : moveStoredFile(path, storedPath);
            stored(state, url, where, true);
            return where;
        }
        const std::string bytes = readFile(text::storedPathOf(path));
        std::vector<site::LinkValue> links = rules_->linkValuesOf(url, outcome, bytes, isHtml);
        const std::string where =
            convertStored(state, path, storedPath, bytes, [&] { return std::move(links); });
        stored(state, url, where, true);
        return where;
    }

    void settle(run::AppState& state) override {
        Record& record = this->record();
        // Nothing stored since the last settle (the console's own after the download command's),
        // or a resumed one that had gone through every page.
        if (record.settledPages >= record.pageCount()) {
            rewriter_.finish();
            return;
        }
        run::Journal& journal = *state.journal;
        // Where it begins, committed before any page is rewritten: a progress recorded by an
        // earlier settle never covers a page this one rewrites.
        journal.noteChange();
        journal.commit();
        const std::size_t killAfter = settleKillAfter();
        std::size_t rewritten = 0;
        TargetFiles files(record);
        for (std::size_t index = record.settledPages; index < record.pageCount(); ++index) {
            if (settlePage(index, files)) {
                run::restampStored(state, record.page(index).path);
                if (++rewritten == killAfter) std::raise(SIGKILL);
            }
            // Each commit holds the pages settled so far: a resume after a kill goes on from
            // there.
            record.settledPages = index + 1;
            journal.noteChange();
            journal.commitIfDue();
        }
        rewriter_.finish();
        journal.commit();
    }

    // After a resume: the record is as committed, the pages on disk may have been settled since
    // (a stop settles, a kill may land after a settle's write). Between link values a page's
    // bytes are those recorded, and each value is the one recorded or one settle() writes, so
    // each is found again in turn; a page where one is not is left as it stands. The pages an
    // ended run's settle had committed are as recorded.
    void findPagesAgain(run::AppState&) override {
        Record& record = this->record();
        TargetFiles files(record);
        for (std::size_t index = record.settledPages; index < record.pageCount(); ++index) {
            if (!record.hasPage(index)) continue;
            Record::Page page = record.page(index);
            const std::string file = text::storedPathOf(page.path);
            const std::string bytes = readFile(file);
            std::vector<Record::Link> links = page.links;
            if (page.path.empty() || !findLinksAgain(file, bytes, links, files)) {
                record.setPage(index, {});
                record.pageChanged(index);
                continue;
            }
            if (!std::equal(links.begin(), links.end(), page.links.begin(), sameSpan)) {
                page.links = std::move(links);
                record.setPage(index, page);
                record.pageChanged(index);
            }
        }
    }

    std::string linksAsServed(const std::string& path, std::string bytes) const override {
        const Record& record = this->record();
        const std::optional<std::size_t> index = record.findPage(path);
        if (!index || !record.hasPage(*index)) return bytes;
        const Record::Page page = record.page(*index);
        std::string served;
        served.reserve(bytes.size());
        std::size_t at = 0;
        for (const Record::Link& link : page.links) {
            // Not the file recorded: read as it stands.
            if (link.begin < at || link.begin + link.length > bytes.size()) return bytes;
            served.append(bytes, at, link.begin - at);
            served += absoluteValue(link);
            at = link.begin + link.length;
        }
        served.append(bytes, at);
        return served;
    }

  private:
    Record& record() const { return *storedRecord(); }

    // For the tests of a kill during the settle: the process ends at once after the Nth page it
    // rewrites, before that page's record is committed.
    static std::size_t settleKillAfter() {
        const char* value = std::getenv("SITEGRAB_TEST_KILL_IN_SETTLE");
        if (value == nullptr) return 0;
        return static_cast<std::size_t>(std::strtoull(value, nullptr, 10));
    }

    // Rewrites the page at index where a link needs a new value; true when it was written.
    bool settlePage(std::size_t index, TargetFiles& files) {
        Record& record = this->record();
        if (!record.hasPage(index)) return false;
        Record::Page page = record.page(index);
        if (page.path.empty() || !needsNewValues(page)) return false;
        const std::string file = text::storedPathOf(page.path);
        bool changed = false;
        for (const Record::Link& link : page.links) {
            const std::string value = settledValue(file, link, files);
            if (value.size() != link.length || hashOf(value) != link.writtenHash) {
                changed = true;
                break;
            }
        }
        if (!changed) return false;
        std::string bytes = readFile(file);
        record.pageChanged(index);
        // Not the bytes recorded (another URL stored the same file): left as they are.
        if (!rewrite(file, page, bytes, files) || !rewriter_.rewrite(page.path, bytes)) {
            record.setPage(index, {});
            return false;
        }
        record.setPage(index, page);
        return true;
    }

    static bool sameSpan(const Record::Link& a, const Record::Link& b) {
        return a.begin == b.begin && a.length == b.length && a.writtenHash == b.writtenHash &&
               a.local == b.local;
    }

    bool findLinksAgain(const std::string& file, std::string_view bytes,
                        std::vector<Record::Link>& links, TargetFiles& files) const {
        const Record& record = this->record();
        std::size_t at = 0;          // the end of the value before, in bytes
        std::size_t recordedAt = 0;  // the same, as recorded
        for (Record::Link& link : links) {
            const std::size_t begin = at + (link.begin - recordedAt);
            recordedAt = link.begin + link.length;
            struct Candidate {
                std::size_t length;
                std::uint64_t hash;
                bool local;
            };
            Candidate candidates[5] = {{link.length, link.writtenHash, link.local}};
            std::size_t count = 1;
            const std::string absolute = absoluteValue(link);
            candidates[count++] = {absolute.size(), hashOf(absolute), false};
            // Local to where it was expected, or to where it was stored after the state's last
            // commit: as a page, or as the file an answer that was no page is stored as.
            const std::string targetPath(record.path(link.target));
            std::string paths[3] = {files.of(link.target)};
            if (!targetPath.empty()) {
                // The rules' path as a page's name adds ".html" to a file's; either may be wrong.
                paths[1] = text::storedPathOf(htmlPagePath(targetPath));
                constexpr std::string_view kPageSuffix = ".html";
                if (targetPath.ends_with(kPageSuffix)) {
                    const std::string asFile =
                        targetPath.substr(0, targetPath.size() - kPageSuffix.size());
                    if (htmlPagePath(asFile) == targetPath) paths[2] = text::storedPathOf(asFile);
                }
            }
            for (std::size_t i = 0; i < std::size(paths); ++i) {
                if (paths[i].empty() || std::find(paths, paths + i, paths[i]) != paths + i)
                    continue;
                const std::string local = localValue(file, paths[i], link);
                candidates[count++] = {local.size(), hashOf(local), true};
            }
            // The longest that matches: a value may begin with a shorter one ("a.htm" and
            // "a.htm/index.html"), never end where a shorter one does.
            const Candidate* found = nullptr;
            for (const Candidate& candidate : std::span(candidates, count)) {
                if (begin <= bytes.size() && candidate.length <= bytes.size() - begin &&
                    (found == nullptr || candidate.length > found->length) &&
                    hashOf(bytes.substr(begin, candidate.length)) == candidate.hash) {
                    found = &candidate;
                }
            }
            if (found == nullptr) return false;
            link.begin = begin;
            link.length = found->length;
            link.writtenHash = found->hash;
            link.local = found->local;
            at = begin + found->length;
        }
        return true;
    }

    // Whether a link of the page was written local to a target not stored, or to a stored one
    // that moved, or absolute to one stored after all; the values themselves are not built.
    bool needsNewValues(const Record::Page& page) const {
        const Record& record = this->record();
        for (const Record::Link& link : page.links) {
            const bool stored = record.outcome(link.target) == Record::Outcome::Stored;
            if (link.local != stored || (stored && record.moved(link.target))) return true;
        }
        return false;
    }

    // The target of url; a new one the rules follow is expected where they store it (worked out
    // once per target: the path asks the file system about every folder on it).
    std::uint32_t targetOf(std::string_view url, bool followed) {
        Record& record = this->record();
        const auto [index, isNew] = record.insertTarget(
            url, [&] { return followed ? expectedPathOf(std::string(url)) : std::string(); });
        if (isNew || !followed || record.hasPath(index) ||
            record.outcome(index) != Record::Outcome::Pending) {
            return index;
        }
        const std::string path = expectedPathOf(std::string(url));
        if (path.empty()) return index;
        // First named by a link the rules drop, now by one they follow.
        record.setPath(index, path);
        record.targetChanged(index);
        return index;
    }

    // Where the rules store a link's target: a page under the name a browser opens as HTML, a
    // stylesheet named so by its extension under the name it takes (-E); an answer of another
    // type than the name tells moves the target, and the settle follows it.
    std::string expectedPathOf(const std::string& url) const {
        const std::string path = rules_->mirrorPathOf(url);
        if (path.empty()) return path;
        if (rules_->kindOf(url) == site::LinkKind::Page) return pagePathOf(path);
        return text::endsWithIgnoringCase(pathOfUrl(url), ".css") ? sheetPathOf(path) : path;
    }

    static std::string localValue(std::string_view fromFile, std::string_view targetFile,
                                  const Record::Link& link) {
        std::string value = relativeReference(fromFile, targetFile);
        value += link.fragment;
        return value;
    }

    std::string absoluteValue(const Record::Link& link) const {
        record().urlInto(link.target, scratchUrl_);
        return writtenAbsolute(scratchUrl_, link.inCss) + link.fragment;
    }

    std::string settledValue(std::string_view fromFile, const Record::Link& link,
                             TargetFiles& files) const {
        if (record().outcome(link.target) != Record::Outcome::Stored) return absoluteValue(link);
        return localValue(fromFile, files.of(link.target), link);
    }

    // Splices every link's settled value into bytes; false when bytes are not those recorded.
    bool rewrite(const std::string& file, Record::Page& page, std::string& bytes,
                 TargetFiles& files) const {
        std::string out;
        out.reserve(bytes.size());
        std::size_t at = 0;
        for (Record::Link& link : page.links) {
            if (link.begin < at || link.begin + link.length > bytes.size() ||
                hashOf(std::string_view(bytes).substr(link.begin, link.length)) !=
                    link.writtenHash) {
                return false;
            }
            out.append(bytes, at, link.begin - at);
            const std::string value = settledValue(file, link, files);
            link.local = record().outcome(link.target) == Record::Outcome::Stored;
            at = link.begin + link.length;
            link.begin = out.size();
            link.length = value.size();
            link.writtenHash = hashOf(value);
            out += value;
        }
        out.append(bytes, at);
        bytes = std::move(out);
        return true;
    }

    std::string convert(run::AppState& state, const std::string& path, std::string_view body,
                        std::vector<site::LinkValue> links) {
        Record& record = this->record();
        if (!spillChosen_) {
            // The record's file of links goes beside the pages, not into a temporary folder
            // that may be memory.
            record.setSpillFolder(state.mirrorRoot);
            spillChosen_ = true;
        }
        Record::Page page;
        page.path = path;
        // As the rules gave it, without asking the disk: settle() checks where it stands.
        const std::string& file = path;
        std::string out;
        out.reserve(body.size() + body.size() / 8);
        std::size_t at = 0;
        for (site::LinkValue& value : links) {
            // Overlapping or out-of-order spans would splice garbage: such a value stays.
            if (value.begin < at || value.end > body.size() || value.begin > value.end) continue;
            if (value.isBase) {
                out.append(body, at, value.begin - at);
                appendSegment(out, std::string_view(file).substr(file.rfind('/') + 1));
                at = value.end;
                continue;
            }
            if (value.url.empty()) continue;
            Record::Link link;
            link.target = targetOf(value.url, value.followed);
            link.inCss = value.inCss;
            link.fragment = std::move(value.fragment);
            const Record::Outcome outcome = record.outcome(link.target);
            record.pathInto(link.target, scratchPath_);
            const std::string& targetPath = scratchPath_;
            const bool local =
                outcome == Record::Outcome::Stored ||
                (outcome == Record::Outcome::Pending && value.followed && !targetPath.empty());
            // The path as the rules gave it: settle() asks where the file stands in the end.
            link.local = local;
            const std::string written =
                local ? localValue(file, targetPath, link) : absoluteValue(link);
            out.append(body, at, value.begin - at);
            link.begin = out.size();
            link.length = written.size();
            link.writtenHash = hashOf(written);
            out += written;
            at = value.end;
            page.links.push_back(std::move(link));
        }
        out.append(body, at);
        record.pageChanged(record.putPage(page));
        record.settledPages = 0;
        return out;
    }

    void dropPage(const std::string& path) {
        const std::optional<std::size_t> index = record().findPage(path);
        if (!index) return;
        record().setPage(*index, {});
        record().pageChanged(*index);
    }

    std::shared_ptr<const site::LinkRules> rules_;
    bool spillChosen_ = false;
    // Each page converted is written again at least once, and a settle may rewrite them all.
    text::FileRewriter rewriter_;
    // A target's URL and path as convert() and the settle write them, their bytes reused.
    mutable std::string scratchUrl_;
    std::string scratchPath_;
};

}  // namespace

std::string relativeReference(std::string_view fromFile, std::string_view toFile) {
    // The folders both share end at the last "/" before the two first differ.
    std::size_t common = 0;
    const std::size_t n = std::min(fromFile.size(), toFile.size());
    for (std::size_t i = 0; i < n && fromFile[i] == toFile[i]; ++i) {
        if (fromFile[i] == '/') common = i + 1;
    }
    std::string out;
    out.reserve(toFile.size() - common + 16);
    for (std::size_t i = common; i < fromFile.size(); ++i) {
        if (fromFile[i] == '/') out += "../";
    }
    std::size_t from = common;
    while (from <= toFile.size()) {
        std::size_t to = toFile.find('/', from);
        if (to == std::string_view::npos) to = toFile.size();
        appendSegment(out, toFile.substr(from, to - from));
        if (to < toFile.size()) out += '/';
        from = to + 1;
    }
    return out;
}

std::string htmlPagePath(const std::string& path) {
    // By the text alone, asking the disk nothing: a page whose name is a folder's as well is
    // stored beside it as name.html.
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if (text::endsWithIgnoringCase(name, ".html") || text::endsWithIgnoringCase(name, ".htm"))
        return path;
    return path + ".html";
}

std::string cssSheetPath(const std::string& path) {
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if (text::endsWithIgnoringCase(name, ".css")) return path;
    return path + ".css";
}

std::string moveStoredFile(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(text::storedPathOf(from), to, error);
    return error ? from : to;
}

std::string PageKeeper::pagePathOf(const std::string& path) const {
    return names_.pagesAsHtml && !path.empty() ? htmlPagePath(path) : path;
}

std::string PageKeeper::sheetPathOf(const std::string& path) const {
    return names_.sheetsAsCss && !path.empty() ? cssSheetPath(path) : path;
}

std::string PageKeeper::pathOfAnswer(const http::VisitOutcome& outcome,
                                     const std::string& path) const {
    if (isHtmlAnswer(outcome)) return pagePathOf(path);
    return text::mediaTypeOf(outcome.contentType) == "text/css" ? sheetPathOf(path) : path;
}

std::unique_ptr<PageKeeper> makePageKeeper(const run::RunOptions& options,
                                           std::shared_ptr<const site::LinkRules> rules,
                                           std::shared_ptr<run::StoredRecord> record) {
    // -k opens every page from disk, so its pages always take the name of one.
    const StoredNames names{options.convertLinks || options.adjustExtension,
                            options.adjustExtension};
    if (options.convertLinks) {
        return std::make_unique<Converting>(std::move(rules), std::move(record), names);
    }
    return std::make_unique<AsFetched>(std::move(record), names);
}

void chooseLinkHandling(run::AppState& state) {
    state.linkRules = site::makeLinkRules(state);
    state.scope = site::makeScope(site::ScopeOfRun{state.options, state.siteHost, state.startUrl});
    state.pageKeeper =
        makePageKeeper(state.options, state.linkRules, state.pageKeeper->storedRecord());
}

void findStoredPagesAgain(run::AppState& state) { state.pageKeeper->findPagesAgain(state); }

}  // namespace sitegrab::mirror

namespace sitegrab::run {

// Here, with the keepers, so the state begins with the rules and the keeper its default options
// choose: no caller meets an empty one before a command or run chooses its own.
AppState::AppState()
    : linkRules(site::makeLinkRules(*this)),
      pageKeeper(mirror::makePageKeeper(options, linkRules, std::make_shared<StoredRecord>())),
      scope(site::makeScope(site::ScopeOfRun{options, siteHost, startUrl})) {}

}  // namespace sitegrab::run
