#pragma once

// The text of the download pass's status line: files done of the list, bytes stored, the rate,
// the time left, and the percentage of a large file while it arrives.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "downloader/download.h"

namespace sitegrab::cli {

// A file larger than this shows its own percentage while it arrives.
inline constexpr std::int64_t kLargeFileBytes = 1024 * 1024;

// "512 B", "1.5 KiB", "20.0 MiB", "1.00 GiB".
std::string byteSizeText(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03"; "--:--" when unknown (negative).
std::string durationText(double seconds);

// rate in bytes a second (negative: not known yet), secondsLeft negative when unknown.
std::string progressText(const downloader::DownloadProgress& progress, double rate,
                         double secondsLeft);

// Turns the reports of one download pass into status lines: the rate over the last few seconds,
// the time left from the share of the pass done so far.
class ProgressMeter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressMeter(Clock::time_point start);
    std::string lineFor(const downloader::DownloadProgress& progress, Clock::time_point now);

  private:
    Clock::time_point start_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace sitegrab::cli
