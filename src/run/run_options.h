#pragma once

// What the user chose for the runs: the link rules and the limits that go with them.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"

namespace sitegrab::run {

// What a run does with the state an earlier run left in the mirror (.sitegrab/run.db).
enum class EarlierRun {
    Replace,     // start over: a state of this version is replaced and the log says so
    Resume,      // --resume: continue it
    ReplaceAny,  // --fresh: start over even from a state that cannot be read
};

enum class LinkProfile {
    Seed,  // double-quoted src/href/background, http only, "../" dropped
    Web,   // pages read as a browser reads them
};

// How --accept-regex and --reject-regex are read.
enum class RegexType {
    Posix,  // POSIX extended, as regcomp reads it
    Pcre,   // Perl-compatible, as PCRE2 reads it
};

struct RunOptions {
    LinkProfile profile = LinkProfile::Seed;
    std::int64_t maxPages = 0;  // the crawl pass ends after this many pages; 0: no limit
    EarlierRun earlierRun = EarlierRun::Replace;  // --resume, --fresh
    // -N, --timestamping, --update: a new run over the mirror that asks again for what its
    // recorded run stored, with the validators of each answer, and keeps what did not change.
    bool update = false;
    // Transfers at once (-j, 1 to 64); 0: the profile's own (1 for the seed's rules, 4 for the
    // web).
    int jobs = 0;
    // The web profile's TLS and manners; the seed's rules keep their exact request head.
    std::string caCertificate;          // --ca-certificate: trusted beside the system's store
    bool checkCertificates = true;      // --no-check-certificate turns it off
    std::string userAgent;              // --user-agent; empty: the browser form naming sitegrab
    bool obeyRobots = true;             // --no-robots turns it off
    std::chrono::milliseconds wait{0};  // --wait between requests
    bool randomWait = false;            // --random-wait
    std::int64_t limitRate = 0;         // --limit-rate, bytes a second per transfer; 0: none
    std::int64_t maxFilesize = http::kWebMaxBodyBytes;  // --max-filesize, one body; 0: none
    // --speed-limit: a body slower than this many bytes a second for a minute fails; 0: none.
    std::int64_t speedLimit = http::BodyBounds{}.lowSpeedBytes;
    // Links in stored pages rewritten to reach the mirror's own files (-k): the copy reads offline.
    bool convertLinks = false;
    // -E: a page stored under a name not ending in .html/.htm gets ".html", a stylesheet served as
    // text/css under one not ending in .css gets ".css", as wget names them.
    bool adjustExtension = false;
    // --render (with the web profile): each page loaded in headless Chromium, its rendered
    // document stored and its links followed.
    bool render = false;
    std::chrono::milliseconds renderWait{10000};  // --render-wait: one page's render at most
    bool renderKeepScripts = false;               // --render-keep-scripts

    // How the web profile reaches the site: proxies, cookies, a login, extra header lines.
    bool useProxies = true;            // --no-proxy: none, not even the environment's
    std::string httpProxy;             // --http-proxy: wins over http_proxy
    std::string httpsProxy;            // --https-proxy: wins over https_proxy
    std::vector<std::string> headers;  // --header, each "Name: value"
    std::string loadCookies;           // --load-cookies: a Netscape cookies.txt read at the start
    std::string saveCookies;           // --save-cookies: the run's cookies written at the end
    bool keepSessionCookies = false;   // --keep-session-cookies: saved too
    std::string httpUser;              // --http-user, for the start address's host only
    // --http-password: held in memory only, never in the state, the settings or the log.
    std::string httpPassword;
    bool askPassword = false;  // --ask-password: read from the terminal without echo
    // The run was given a password (all the state records of it): a resume needs it again.
    bool passwordWanted = false;
    // What goes into the copy, with wget's meanings (site::Scope); the defaults bound nothing.
    int level = 0;          // -l: pages within this many links of the start; 0: no bound
    bool noParent = false;  // -np: nothing above the start page's folder
    // Comma-separated lists as typed, repeated options joined with commas.
    std::string accept;                      // -A: file name suffixes or wildcard patterns kept
    std::string reject;                      // -R: those not kept
    std::string acceptRegex;                 // --accept-regex: the whole URL must match
    std::string rejectRegex;                 // --reject-regex: the whole URL must not
    RegexType regexType = RegexType::Posix;  // --regex-type
    std::string includeDirectories;          // -I: folders followed (wildcards allowed)
    std::string excludeDirectories;          // -X: folders not followed
    bool spanHosts = false;                  // -H: other hosts' pages followed too
    std::string domains;                     // -D: the hosts followed, by domain
    std::string excludeDomains;              // --exclude-domains: hosts never followed
    std::int64_t quota = 0;  // -Q: bytes after which no new transfer begins; 0: none
    // Not an option: a run resumed from a state made before a "/" inside a query was escaped in
    // names goes on making folders of it, so its mirror keeps one naming (the state tells).
    bool querySlashesAsFolders = false;

    bool operator==(const RunOptions&) const = default;
};

inline constexpr int kMaxJobs = 64;

// The transfers a run keeps going at once.
inline int jobsFor(const RunOptions& options) {
    if (options.jobs > 0) return options.jobs < kMaxJobs ? options.jobs : kMaxJobs;
    return options.profile == LinkProfile::Web ? 4 : 1;
}

// How the web profile reaches siteHost ("host[:port]") with these options: the environment's
// proxies but where --http-proxy or --https-proxy name their own (none with --no-proxy), the
// extra header lines, the login for siteHost alone.
http::Access accessFor(const RunOptions& options, std::string_view siteHost,
                       const http::Proxies& environment);

// Sets the HTTP client's request profile (the link rules' for the run: the web profile's head, TLS
// and pace, or the seed's), once per command; says once per run on the log that certificates go
// unchecked.
struct AppState;
class WindowOps;
void applyRunOptions(AppState& state, WindowOps& window, http::RequestProfile profile);

}  // namespace sitegrab::run
