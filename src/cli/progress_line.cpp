/*
 * Builds the text of the status line shown while files are downloaded. ProgressMeter turns a
 * report into two figures, a rate from its recent samples and the time left from the whole pass,
 * and progressText puts them into words with byteSizeText and durationText. A negative figure
 * stands for one not known yet and prints as dashes. The meter keeps samples between calls, so one
 * meter serves one pass and its reports must come in time order.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sitegrab::cli {
namespace {

// The rate is taken over this much recent time, so it follows a change of speed.
constexpr std::chrono::seconds kRateWindow{5};
// Shorter than this after the start, a rate is mostly noise.
constexpr std::chrono::milliseconds kShortestRateSpan{500};

std::string formatted(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string byteSizeText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    auto value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1023.6 would print as "1024": the next unit up reads better.
    while (value >= 1023.5 && unit + 1 < std::size(kUnits)) {
        // 1,048,064 bytes are 1023.5 KiB and print as "1.00 MiB"; TiB is the last unit, so larger
        // values keep it.
        value /= 1024.0;
        ++unit;
    }
    // Three figures at most: "1.00 GiB", "20.0 MiB", "512 KiB".
    const char* format = value < 10.0 ? "%.2f " : value < 100.0 ? "%.1f " : "%.0f ";
    return formatted(format, value) + kUnits[unit];
}

std::string durationText(double seconds) {
    // Written as a negation so that NaN, for which >= is false, also prints dashes.
    if (!(seconds >= 0.0) || seconds > 99.0 * 3600.0) return "--:--";
    // Rounding comes before the split into fields: 59.6 gives "1:00", not "0:60".
    const auto total = static_cast<long>(std::lround(seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

std::string progressText(const downloader::DownloadProgress& progress, double rate,
                         double secondsLeft) {
    std::string line = std::to_string(progress.filesDone) + "/" +
                       std::to_string(progress.filesTotal) + " files, " +
                       byteSizeText(progress.bytesStored + progress.currentBytes) + " stored, ";
    line += rate >= 0.0 ? byteSizeText(static_cast<std::uint64_t>(rate)) + "/s" : "--/s";
    line += ", " + durationText(secondsLeft) + " left";
    if (!progress.currentUrl.empty() && progress.currentLength > kLargeFileBytes) {
        const auto length = static_cast<std::uint64_t>(progress.currentLength);
        // Capped, so a body longer than announced shows 100%; 3 MiB of 4 MiB shows 75%.
        const std::uint64_t got = std::min(progress.currentBytes, length);
        line +=
            " | this file " + std::to_string(got * 100 / length) + "% of " + byteSizeText(length);
    }
    return line;
}

ProgressMeter::ProgressMeter(Clock::time_point start) : start_(start) {}

std::string ProgressMeter::lineFor(const downloader::DownloadProgress& progress,
                                   Clock::time_point now) {
    const std::uint64_t bytes = progress.bytesStored + progress.currentBytes;
    // The front goes only while the sample after it is at least 5 s old, so the rate keeps a base
    // that spans the window: with samples at 0, 3, 6 and 9 s and now at 9 s, the 0 s one goes and
    // the rate is taken over 6 s.
    samples_.emplace_back(now, bytes);
    while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();

    double rate = -1.0;
    const auto span = now - samples_.front().first;
    if (span >= kShortestRateSpan) {
        const double seconds = std::chrono::duration<double>(span).count();
        rate = static_cast<double>(bytes - samples_.front().second) / seconds;
    }

    // The share of the pass done: whole files, and the part of the one under way when its
    // length is known.
    double done = static_cast<double>(progress.filesDone);
    if (!progress.currentUrl.empty() && progress.currentLength > 0) {
        done += std::min(1.0, static_cast<double>(progress.currentBytes) /
                                  static_cast<double>(progress.currentLength));
    }
    double secondsLeft = -1.0;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (progress.filesTotal > 0 && done > 0.0 && elapsed > 0.0) {
        const double share = done / static_cast<double>(progress.filesTotal);
        // With 3.5 of 10 files done after 70 s, share is 0.35 and 70 * 0.65 / 0.35 gives 130 s
        // left.
        secondsLeft = elapsed * (1.0 - share) / share;
    }
    return progressText(progress, rate, secondsLeft);
}

}  // namespace sitegrab::cli
