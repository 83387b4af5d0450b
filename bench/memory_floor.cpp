// The least a run can peak at: the program's libraries, loaded and set up as a run sets them up,
// its address read as a link, one page fetched with libcurl and one row written with SQLite,
// nothing else.
// bench/run-memory-floor prints its peak RSS beside sitegrab's and wget's.
//
//   memory_floor URL DATABASE

#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdio>

#include "http/curl_transfer.h"
#include "http/web_url.h"
#include "run/malloc_settings.h"

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: memory_floor URL DATABASE\n", stderr);
        return 2;
    }
    sitegrab::run::setUpMallocForRuns();
    sitegrab::http::detail::initCurlOnce();
    // The address read as the web profile reads links (ICU comes with it).
    if (!sitegrab::http::parseWebUrl(argv[1]).url) {
        std::fputs("memory_floor: not a URL\n", stderr);
        return 2;
    }
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    const CURLcode fetched = curl_easy_perform(easy);
    curl_easy_cleanup(easy);

    sqlite3* db = nullptr;
    int written = sqlite3_open(argv[2], &db);
    if (written == SQLITE_OK) {
        written = sqlite3_exec(db,
                               "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(x);"
                               "INSERT INTO t VALUES(1);",
                               nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    if (fetched != CURLE_OK || written != SQLITE_OK) {
        std::fputs("memory_floor: the fetch or the write failed\n", stderr);
        return 1;
    }
    return 0;
}
