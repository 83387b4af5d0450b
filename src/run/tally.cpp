#include "run/tally.h"

#include <charconv>
#include <utility>

namespace sitegrab::run {
namespace {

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
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, counters[kind]).ptr;
        line.append(digits, end);
    }
    return line;
}

void Tally::recordFailure(Failed failed, FailureRecord record) {
    if (settlePending_) settlePending_();
    recordSettledFailure(failed, std::move(record));
}

void Tally::recordSettledFailure(Failed failed, FailureRecord record) {
    ++(failed == Failed::Request ? counters.failedRequests : counters.failedWrites);
    keep(std::move(record));
}

void Tally::restore(const RunCounters& restored, std::vector<FailureRecord> records) {
    counters = restored;
    failures_.clear();
    for (FailureRecord& record : records) keep(std::move(record));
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
