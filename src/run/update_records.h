#pragma once

// What the walk and the download pass record of each answer they store, for a later update, and
// what an update makes of the answers to what its copy had stored: unchanged (a 304, or the same
// bytes), changed, new or gone. The same calls in a first copy, whose earlier copy knows nothing.

#include <string>
#include <string_view>

#include "http/http_client.h"
#include "run/app_state.h"
#include "run/window_ops.h"

namespace sitegrab::run {

// Said of a URL the copy stored that now answers 404 or 410, before the URL; its file is kept.
inline constexpr std::string_view kGoneFromSite = "网站上已删除,保留本地文件:";
// Said of a stored file changed since the copy stored it, before the URL: it is fetched whole.
inline constexpr std::string_view kEditedOnDisk = "本地文件已被改动,重新下载:";
// Said at an update's end of a page or file the copy stored that the walk no longer reached.
inline constexpr std::string_view kNoLongerLinked = "网站上已无链接指向:";

// url's answer (outcome) stored at path (the file as written): recorded with its validators,
// the file's size and time and the hash of its body as it came (text::ContentHash; 0: not
// known); an update counts it new, or changed unless sameBytes.
void recordStoredAnswer(AppState& state, std::string_view url, const std::string& path,
                        const http::VisitOutcome& outcome, bool sameBytes = false,
                        std::uint64_t hash = 0);
// The file at path (under the mirror) written again by the run itself, as the settle rewrites a
// converted page: its record takes the size and time it has now, so it is not taken for one the
// user changed.
void restampStored(AppState& state, const std::string& path);
// The copy's file of url kept as it stands (a 304): recorded again as the copy had it, counted
// unchanged, and, as pages and files stored are, in the tally (asFile: among the files).
void recordKept(AppState& state, std::string_view url, bool asFile);
// A 304 keeps the copy's file of url only where the request was conditional: the copy stored a
// file there with validators, and it is as stored. Any other 304 (a first copy's, a page new to
// the copy, one stored without validators, a file the user changed) answers a request that named
// no version to keep: it is made an answer of a status the run cannot use, which fails the
// request as any other status but 2xx does, and the next run asks again.
void refuseUnkeptNotModified(const AppState& state, std::string_view url,
                             http::VisitOutcome& outcome);
// The file the copy stored for url: its path under the mirror, empty when the copy stored none.
std::string keptPathOf(const AppState& state, std::string_view url);
// The answer a 304 to url keeps, as the copy stored it: a whole 200 of the recorded type (the
// 304's other parts as they came), for the rules to read as they read an answer.
http::VisitOutcome keptAnswerOf(const AppState& state, std::string_view url,
                                const http::VisitOutcome& notModified);
// The file the copy stored for url, read whole into bytes as it stands (with -k a page's links
// are converted); false when the copy stored none or it is over largest bytes. Only reads, so
// any thread may ask.
bool readKeptFile(const AppState& state, std::string_view url, std::uint64_t largest,
                  std::string& bytes);
// Whether bytes (whose hash is given) are the body the copy stored for url: by the hash its
// record keeps, so neither the stored file is read again nor does -k's conversion of it count;
// a record from before hashes were kept compares the stored file's size, then every byte.
bool sameAsStored(const AppState& state, std::string_view url, std::string_view bytes,
                  std::uint64_t hash);
// The same, the hash worked out here.
bool sameAsStored(const AppState& state, std::string_view url, std::string_view bytes);
// The same for a body not held (streamed to its file): by the hash alone, so false against a
// record without one.
bool hashSameAsStored(const AppState& state, std::string_view url, std::uint64_t hash);
// The same for the body received into the file at path, whose hash is given.
bool fileSameAsStored(const AppState& state, std::string_view url, const std::string& path,
                      std::uint64_t hash);
// A 404 or 410 answer to a URL the copy stored: the URL is gone, which the tally counts; its
// file and record are kept, and the caller says so (kGoneFromSite). False for any other answer
// (then it is what it is in a first copy).
bool goneFromSite(AppState& state, std::string_view url, const http::VisitOutcome& outcome);
// The line "words URL" on the log.
void sayOf(WindowOps& window, std::string_view words, std::string_view url);
// Says so when the copy's file of url was changed since it was stored (the answer replaces it).
void sayIfEditedOnDisk(const AppState& state, WindowOps& window, std::string_view url);
// At an update's end: names each page and file the copy stored that this run neither asked for
// nor listed, in the order of their URLs; their files stay, their records too.
void nameUnreached(AppState& state, WindowOps& window);

}  // namespace sitegrab::run
