// What keeping a run's state costs without the network: the store calls a crawl of the link
// tree (bench/link_tree_server.cpp) makes, page by page, for N pages, committed as a run commits
// them (every second or 20,000 changes). Prints the time per page and the peak RSS, then what a
// run's thread waits for besides: making the state, a commit it waits for (as at the end of the
// crawl) and closing it, each the median of 15 small runs.
//
//   run_store_bench N [FOLDER]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run/journal/sqlite_journal.h"

namespace {

std::string pageUrl(std::uint64_t n) {
    return "http://127.0.0.1:8000/p/" + std::to_string(n) + ".html";
}

double millisecondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The waits of a run of 100 pages: create, a waited commit of the pages, close.
bool printFixedCosts(const std::string& path) {
    using namespace sitegrab::run;
    std::vector<double> create, commit, close;
    for (int run = 0; run < 15; ++run) {
        RunHeader header;
        header.startUrl = pageUrl(1);
        auto began = std::chrono::steady_clock::now();
        JournalOpened opened = SqliteJournal::create(path, header);
        create.push_back(millisecondsSince(began));
        if (!opened.journal) {
            std::fprintf(stderr, "%s\n", opened.error.c_str());
            return false;
        }
        for (std::uint64_t n = 1; n <= 100; ++n) {
            opened.journal->appendPage(pageUrl(n));
            opened.journal->addKnown(KnownSet::Pages, pageUrl(n));
        }
        began = std::chrono::steady_clock::now();
        opened.journal->commit();
        commit.push_back(millisecondsSince(began));
        opened.journal->setStatus(RunStatus::Finished);
        began = std::chrono::steady_clock::now();
        opened.journal.reset();
        close.push_back(millisecondsSince(began));
    }
    std::printf("waits: create %.2f ms, waited commit %.2f ms, close %.2f ms\n", median(create),
                median(commit), median(close));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sitegrab::run;
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_store_bench N [FOLDER]\n");
        return 2;
    }
    const std::uint64_t pages = std::strtoull(argv[1], nullptr, 10);
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    const std::string path = (folder / "run_store_bench.db").string();

    RunHeader header;
    header.startUrl = pageUrl(1);
    JournalOpened opened = SqliteJournal::create(path, header);
    if (!opened.journal) {
        std::fprintf(stderr, "%s\n", opened.error.c_str());
        return 1;
    }
    SqliteJournal& store = *opened.journal;
    const auto began = std::chrono::steady_clock::now();

    // The walk of the tree: page n names 2n, 2n+1 and the image n.
    struct Frame {
        std::vector<std::uint64_t> links;
        std::size_t next = 0;
    };
    std::vector<Frame> walk;
    RunCounters counters;
    auto enter = [&](std::uint64_t n) {
        const std::string url = pageUrl(n);
        store.appendPage(url);
        ++counters[Counted::Pages];
        const std::string image = "http://127.0.0.1:8000/i/" + std::to_string(n) + ".gif";
        if (store.addKnown(KnownSet::Files, image)) {
            store.appendFile(image);
            ++counters[Counted::Images];
        }
        Frame frame;
        SavedFrame saved;
        for (const std::uint64_t child : {2 * n, 2 * n + 1}) {
            if (child > pages || store.isKnown(KnownSet::Pages, pageUrl(child))) continue;
            frame.links.push_back(child);
            saved.links.push_back(pageUrl(child));
        }
        store.saveFrame(walk.size(), saved);
        walk.push_back(std::move(frame));
        store.setCounters(counters);
    };
    store.addKnown(KnownSet::Pages, pageUrl(1));
    enter(1);
    while (!walk.empty()) {
        Frame& top = walk.back();
        if (top.next == top.links.size()) {
            walk.pop_back();
            store.popFrame(walk.size());
            continue;
        }
        const std::uint64_t child = top.links[top.next++];
        store.advanceFrame(walk.size() - 1, top.next);
        store.commitIfDue();
        if (!store.addKnown(KnownSet::Pages, pageUrl(child))) continue;
        enter(child);
    }
    store.commit();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%llu pages: %.2f s, %.2f us a page, peak RSS %.1f MiB, state %.1f MiB%s%s\n",
        static_cast<unsigned long long>(pages), seconds, 1e6 * seconds / pages,
        usage.ru_maxrss / 1024.0,
        (std::filesystem::file_size(path) + std::filesystem::file_size(path + "-wal")) / 1048576.0,
        store.error().empty() ? "" : ", error: ", store.error().c_str());
    const bool ok = store.error().empty();
    opened.journal.reset();
    const bool fixedOk = printFixedCosts(path);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    return ok && fixedOk ? 0 : 1;
}
