#pragma once

// What is done with a page (or, in the web profile, a stylesheet) the run stores: kept as
// fetched, or its links converted so the mirror reads offline (-k). Chosen once per run by
// RunOptions::convertLinks (chooseLinkHandling). The keeper kept as fetched hands the crawl's page
// stores to a thread of its own; the converting one keeps the record of what was stored where.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "http/web_url.h"
#include "run/app_state.h"
#include "run/store_queue.h"
#include "run/stored_record.h"
#include "site/link_rules.h"

namespace sitegrab::mirror {

using LinkValuesOf = std::function<std::vector<site::LinkValue>()>;

// The names stored pages and stylesheets take beyond the rules' paths: with -E (or, for pages,
// -k) the extension a browser opening the file from disk goes by, as wget adds it.
struct StoredNames {
    bool pagesAsHtml = false;  // ".html" unless the name ends in .html or .htm
    bool sheetsAsCss = false;  // ".css" unless the name ends in .css
};

class PageKeeper {
  public:
    PageKeeper(std::shared_ptr<run::StoredRecord> record, StoredNames names)
        : record_(std::move(record)), names_(names) {}
    virtual ~PageKeeper() = default;
    PageKeeper(const PageKeeper&) = delete;
    PageKeeper& operator=(const PageKeeper&) = delete;

    // What the run stored where. Handed on from keeper to keeper of one state, so what a run
    // stored outlives its commands; only a converting keeper adds to it. The journal keeps it and
    // a resume loads it through the keeper.
    const std::shared_ptr<run::StoredRecord>& storedRecord() const { return record_; }

    // A crawl's page stores, between begin and end: on a thread of their own where pages are
    // kept as fetched, made in place where they are converted (the keeper reads back what it
    // stored). End makes every store still queued first.
    virtual void beginPageStores(run::AppState& state) = 0;
    virtual void endPageStores(run::AppState& state) = 0;
    // Where the crawl hands a whole page to be stored; null while stores are made in place.
    virtual run::StoreQueue* pageStores() = 0;
    // The page stores made so far counted as the walk would have counted them in place; with
    // all, once every one queued is made. Whoever looks at the mirror takes them first.
    virtual void takePageStores(run::AppState& state, bool all) = 0;

    // Where a page is stored, from the rules' path for it.
    std::string pagePathOf(const std::string& path) const;
    // Where an answer of type text/css is stored, from the rules' path for it.
    std::string sheetPathOf(const std::string& path) const;
    // Where a file of this answer is stored, from the rules' path for it: by its type, as a page,
    // a stylesheet or as it is.
    std::string pathOfAnswer(const http::VisitOutcome& outcome, const std::string& path) const;
    // The bytes to store at path instead of body; nothing when body is stored as it came.
    virtual std::optional<std::string> convertedPage(run::AppState& state, const std::string& path,
                                                     std::string_view body,
                                                     const LinkValuesOf& linksOf) = 0;
    // A page or stylesheet already stored as fetched at fetchedPath: stored converted at path.
    // Gives where it stands now (fetchedPath when it stays as fetched).
    virtual std::string convertStored(run::AppState& state, const std::string& fetchedPath,
                                      const std::string& path, std::string_view body,
                                      const LinkValuesOf& linksOf) = 0;
    // The outcome of storing url at path: stored (a whole 2xx answer written) or not.
    virtual void stored(run::AppState& state, std::string_view url, const std::string& path,
                        bool targetStored) = 0;
    // A file the download pass stored at path (a stylesheet's links are converted too); gives
    // where it stands now (its name by its type, with -E).
    virtual std::string fileStored(run::AppState& state, std::string_view url,
                                   const http::VisitOutcome& outcome, const std::string& path) = 0;
    // The page stored at path read back (bytes) as its links were served: a converted page's link
    // values written as the absolute URLs they were resolved to, so reading its links gives the
    // walk the links of the page as fetched. An update reads an unchanged page so.
    virtual std::string linksAsServed(const std::string& path, std::string bytes) const = 0;
    // Every converted page made to agree with what is stored now: run at the end of a command.
    virtual void settle(run::AppState& state) = 0;
    // On resume of a -k run, before anything new is stored: each page of the restored record is
    // read, and its link values found again as it stands on disk (a stop settles the pages after
    // the state's last commit).
    virtual void findPagesAgain(run::AppState& state) = 0;

  private:
    std::shared_ptr<run::StoredRecord> record_;
    StoredNames names_;
};

// The keeper options.convertLinks chooses, going on with record; a converting one asks rules
// where targets go.
std::unique_ptr<PageKeeper> makePageKeeper(const run::RunOptions& options,
                                           std::shared_ptr<const site::LinkRules> rules,
                                           std::shared_ptr<run::StoredRecord> record);

// Chooses what a command does with links and with the pages it stores, from the state's options,
// site and mirror root as they are when it begins: state.linkRules and state.pageKeeper, the
// keeper going on with the record of the one before.
void chooseLinkHandling(run::AppState& state);

// findPagesAgain of the state's keeper, chosen for the run just resumed.
void findStoredPagesAgain(run::AppState& state);

// The reference from the file at fromFile to the file at toFile (both below one root), as a
// file URL needs it: "%", "?", "#", spaces and bytes from 0x80 up percent-encoded.
std::string relativeReference(std::string_view fromFile, std::string_view toFile);

// The path a browser opens as HTML from disk: ".html" added unless the name ends in .html/.htm.
std::string htmlPagePath(const std::string& path);
// The path a browser reads as a stylesheet from disk: ".css" added unless the name ends in .css.
std::string cssSheetPath(const std::string& path);
// Moves the file stored at from (storedPathOf) to the file to, replacing what stood there; gives
// where it stands after (from when the move failed).
std::string moveStoredFile(const std::string& from, const std::string& to);

}  // namespace sitegrab::mirror
