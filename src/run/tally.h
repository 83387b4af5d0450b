#pragma once

// What a run counts and what failed in it: the pages entered and the files listed of each kind,
// the bytes stored, the failed requests and writes, and one record a failure, handed to whoever
// listens as it happens. The run's state keeps the counters as one value and the records apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/failures.h"

namespace sitegrab::run {

// What the counter line counts, in its order.
enum class Counted : std::uint8_t { Pages, Images, Flash, Archives, Executables, Unknown };

inline constexpr std::array kCountedKinds = {Counted::Pages,       Counted::Images,
                                             Counted::Flash,       Counted::Archives,
                                             Counted::Executables, Counted::Unknown};

// The names a counted kind goes by.
struct CountedNames {
    std::string_view counterName;  // in the counter line
    // Before a listed file's URL in the log, padded to 11 GBK bytes so the URLs after it line
    // up; the pages have none.
    std::string_view listLabel;
    std::string_view stateKey;  // its row in the run's state
};
const CountedNames& namesOf(Counted kind);

struct RunCounters {
    std::array<std::int32_t, kCountedKinds.size()> counted{};
    std::uint64_t bytesStored = 0;
    std::uint64_t failedRequests = 0;  // no answer, refused, a status other than 2xx, cut short
    std::uint64_t failedWrites = 0;
    // What reached the mirror: pages (a web answer that was no page is a file), and files.
    std::uint64_t pagesStored = 0;
    std::uint64_t filesStored = 0;
    // An update's answers to what the copy it began from stored (changed, unchanged, gone) and
    // what it stored that the copy had not.
    std::uint64_t updatedChanged = 0;
    std::uint64_t updatedNew = 0;
    std::uint64_t updatedGone = 0;
    std::uint64_t updatedUnchanged = 0;

    std::int32_t& operator[](Counted kind) { return counted[static_cast<std::size_t>(kind)]; }
    std::int32_t operator[](Counted kind) const { return counted[static_cast<std::size_t>(kind)]; }
    bool anyFailed() const { return failedRequests > 0 || failedWrites > 0; }
    bool operator==(const RunCounters&) const = default;
};

// What a failure is counted as.
enum class Failed : std::uint8_t { Request, Write };

// What a recorded failure was counted as, told by its reason (see storeFailureText).
Failed failedAs(const FailureRecord& record);

class Tally {
  public:
    using Observer = std::function<void(const FailureRecord&)>;
    // Told the index of a record that was taken back.
    using WithdrawObserver = std::function<void(std::size_t)>;
    using Settle = std::function<void()>;

    RunCounters counters;

    // A page or a file that reached the mirror, with its bytes.
    void countStoredPage(std::uint64_t bytes) {
        counters.bytesStored += bytes;
        ++counters.pagesStored;
    }
    void countStoredFile(std::uint64_t bytes) {
        counters.bytesStored += bytes;
        ++counters.filesStored;
    }

    // "已采集网页:N 图片:N FLASH:N 压缩文件:N 执行文件:N 未知文件:N".
    std::string counterLine() const;

    // Counts the failure and keeps its record, after the outcomes still pending (see
    // setPendingOutcomes): what happened before it is recorded before it.
    void recordFailure(Failed failed, FailureRecord record);
    // For the settling of pending outcomes itself, which is in order already.
    void recordSettledFailure(Failed failed, FailureRecord record);

    // Work whose outcomes reach the tally later than they happen, in the order they happened
    // (stores made on a thread of their own): settle hands them all over. Empty: none pending.
    // Gives back the one it replaces.
    Settle setPendingOutcomes(Settle settle) {
        return std::exchange(settlePending_, std::move(settle));
    }

    // One record for every failure counted, in order.
    const std::vector<FailureRecord>& failures() const { return failures_; }
    // The records restore() brought back that still stand, in order.
    std::span<const FailureRecord> restoredFailures() const {
        return {failures_.data(), restoredStanding_};
    }
    // One listener; a front end sets it for the life of its window.
    void setFailureObserver(Observer observer) { observer_ = std::move(observer); }

    // What the run's state recorded, in place of what the tally held; the observer hears of
    // each record as it comes back.
    void restore(const RunCounters& restored, std::vector<FailureRecord> records);
    // Takes back the failures restore() brought back of url and work (a page's request and its
    // store may both have failed), since that work is about to be tried again: the records go
    // and so do their counts. Only the restored records are looked at, so a failure of this run
    // is never taken back. False when none stands.
    bool withdrawRestored(std::string_view url, FailedWork work);
    // Whether a restored record of url and work still stands.
    bool restoredFailure(std::string_view url, FailedWork work) const;
    void setWithdrawObserver(WithdrawObserver observer) { withdrawn_ = std::move(observer); }

  private:
    void keep(FailureRecord record);

    std::size_t findRestored(std::string_view url, FailedWork work, std::size_t from = 0) const;

    std::vector<FailureRecord> failures_;
    // The first records are the restored ones still standing.
    std::size_t restoredStanding_ = 0;
    Observer observer_;
    WithdrawObserver withdrawn_;
    Settle settlePending_;
};

}  // namespace sitegrab::run
