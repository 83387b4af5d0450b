/*
 * Keeps the counts of a run and a list of its failures, whose first restoredStanding_ records came
 * back from saved state. A new failure goes through recordFailure, which lets pending outcomes
 * settle first, then is counted and handed to keep, which appends it and tells the observer.
 * Restored records go to keep uncounted, since restore takes their counts over whole. Withdrawing
 * touches the restored records alone and undoes the count of each one it removes.
 */
#include "run/tally.h"

#include <charconv>
#include <utility>

namespace sitegrab::run {
namespace {

// The rows stand in the order of Counted, as namesOf indexes them by the enum's value; a row out
// of place would give a kind another's label and state key.
constexpr std::array<CountedNames, kCountedKinds.size()> kCountedNames = {{
    {"已采集网页", "", "counter.pages"},
    {"图片", "图片:      ", "counter.images"},
    {"FLASH", "FLASH:     ", "counter.flash"},
    {"压缩文件", "压缩文件:  ", "counter.archives"},
    {"执行文件", "执行文件:  ", "counter.executables"},
    {"未知文件", "未知文件:  ", "counter.unknown"},
}};

// The longest counter line: every name, its colon and a space, and eleven characters a count.
constexpr std::size_t kLongestCounterLine = [] {
    std::size_t bytes = 0;
    for (const CountedNames& names : kCountedNames) bytes += names.counterName.size() + 2 + 11;
    return bytes;
}();

}  // namespace

const CountedNames& namesOf(Counted kind) { return kCountedNames[static_cast<std::size_t>(kind)]; }

std::string Tally::counterLine() const {
    // Drawn before every link of the walk: made in one allocation.
    std::string line;
    line.reserve(kLongestCounterLine);
    for (const Counted kind : kCountedKinds) {
        if (kind != kCountedKinds.front()) line += ' ';
        line += namesOf(kind).counterName;
        line += ':';
        // A 32-bit count takes at most 11 characters (-2147483648), so to_chars always has room
        // and its error code is not looked at.
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, counters[kind]).ptr;
        line.append(digits, end);
    }
    return line;
}

void Tally::recordFailure(Failed failed, FailureRecord record) {
    // The settle has to record through recordSettledFailure: coming back through here while
    // settlePending_ is set would call it again from within itself.
    if (settlePending_) settlePending_();
    recordSettledFailure(failed, std::move(record));
}

void Tally::recordSettledFailure(Failed failed, FailureRecord record) {
    ++(failed == Failed::Request ? counters.failedRequests : counters.failedWrites);
    keep(std::move(record));
}

// The reason's first word decides: "store a.html" is a write, while "restore a.html" or an empty
// reason is a request.
Failed failedAs(const FailureRecord& record) {
    return std::string_view(record.reason).starts_with("store ") ? Failed::Write : Failed::Request;
}

void Tally::restore(const RunCounters& restored, std::vector<FailureRecord> records) {
    counters = restored;
    failures_.clear();
    // Stays 0 until all records are back, so an observer that withdraws during the loop finds
    // nothing to erase.
    restoredStanding_ = 0;
    for (FailureRecord& record : records) keep(std::move(record));
    restoredStanding_ = failures_.size();
}

std::size_t Tally::findRestored(std::string_view url, FailedWork work, std::size_t from) const {
    for (std::size_t i = from; i < restoredStanding_; ++i) {
        if (failures_[i].work == work && failures_[i].url == url) return i;
    }
    return restoredStanding_;
}

bool Tally::restoredFailure(std::string_view url, FailedWork work) const {
    return findRestored(url, work) < restoredStanding_;
}

bool Tally::withdrawRestored(std::string_view url, FailedWork work) {
    bool any = false;
    // The erase moves the next record to the same index, so the search resumes there. With matches
    // at 1 and 3, the observer hears 1 and then 2: each index is the one in the list as it stood
    // just before that removal.
    for (std::size_t at = findRestored(url, work); at < restoredStanding_;
         at = findRestored(url, work, at)) {
        any = true;
        std::uint64_t& count = failedAs(failures_[at]) == Failed::Write ? counters.failedWrites
                                                                        : counters.failedRequests;
        // The counts are unsigned and restored apart from the records, so one already at 0 must
        // not wrap round.
        if (count > 0) --count;
        failures_.erase(failures_.begin() + static_cast<std::ptrdiff_t>(at));
        --restoredStanding_;
        if (withdrawn_) {
            const WithdrawObserver observer = withdrawn_;
            observer(at);
        }
    }
    return any;
}

void Tally::keep(FailureRecord record) {
    failures_.push_back(std::move(record));
    // A copy: an observer may replace itself.
    if (observer_) {
        const Observer observer = observer_;
        const FailureRecord added = failures_.back();  // the list may grow inside the call
        observer(added);
    }
}

}  // namespace sitegrab::run
