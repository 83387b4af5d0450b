/*
 * Pins the exact text of the download progress line, first the size and duration formatters alone,
 * then progressText with the rate and time left passed in, then ProgressMeter working both out
 * from successive lineFor calls. The times are passed in too, so the meter's results don't depend
 * on how fast the test runs.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace sitegrab::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ProgressLine, ByteSizesAndDurations) {
    // Below 1 KiB the count is whole bytes; above it three significant digits are kept, so 1536 /
    // 1024 gives 1.50 but 512 MiB has no decimals.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.00 KiB"},
                 {1536, "1.50 KiB"},
                 {20 * 1024 * 1024, "20.0 MiB"},
                 {512ull << 20, "512 MiB"},
                 {1ull << 30, "1.00 GiB"},
                 {5ull << 40, "5.00 TiB"}};
    for (const auto& c : sizes) EXPECT_EQ(byteSizeText(c.bytes), c.text) << c.bytes;

    // Fractions of a second are dropped, hours appear only when needed (3723 = 3600 + 2 * 60 + 3),
    // and a negative or huge value shows dashes.
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0, "0:00"},       {7.4, "0:07"}, {754, "12:34"},
                     {3723, "1:02:03"}, {-1, "--:--"}, {1e9, "--:--"}};
    for (const auto& c : durations) EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
}

TEST(ProgressLine, FilesBytesRateTimeLeftAndALargeFilesOwnShare) {
    downloader::DownloadProgress p;
    p.filesDone = 3;
    p.filesTotal = 10;
    p.bytesStored = 1024;
    p.currentUrl = "http://h/small.gif";
    p.currentBytes = 512;
    p.currentLength = 1000;  // small: no share of its own
    // The file under way counts as stored: 1024 + 512 = 1536 bytes, 1.50 KiB.
    EXPECT_EQ(progressText(p, 2048, 42), "3/10 files, 1.50 KiB stored, 2.00 KiB/s, 0:42 left");
    // -1 stands for a rate or time not known.
    EXPECT_EQ(progressText(p, -1, -1), "3/10 files, 1.50 KiB stored, --/s, --:-- left");

    p.currentUrl = "http://h/big.iso";
    p.currentLength = std::int64_t{1} << 30;
    p.currentBytes = std::uint64_t{3} << 28;  // three quarters
    p.bytesStored = 0;
    EXPECT_EQ(progressText(p, 100 << 20, 3),
              "3/10 files, 768 MiB stored, 100 MiB/s, 0:03 left | this file 75% of 1.00 GiB");
}

TEST(ProgressLine, MeterTakesTheRateOverRecentSecondsAndTheTimeLeftFromTheShareDone) {
    const auto start = ProgressMeter::Clock::time_point{} + std::chrono::hours(1);
    ProgressMeter meter(start);
    downloader::DownloadProgress p;
    p.filesTotal = 1;
    p.currentUrl = "http://h/big.iso";
    p.currentLength = 100 << 20;
    // A first call has no earlier sample to measure a rate from.
    EXPECT_EQ(meter.lineFor(p, start),
              "0/1 files, 0 B stored, --/s, --:-- left | this file 0% of 100 MiB");
    // 10 MiB a second for 2 s: a fifth done, so four times as long to go.
    p.currentBytes = 20 << 20;
    EXPECT_EQ(meter.lineFor(p, start + seconds(2)),
              "0/1 files, 20.0 MiB stored, 10.0 MiB/s, 0:08 left | this file 20% of 100 MiB");
    // The rate follows a change of speed within the window instead of the whole run's average.
    for (int s = 3; s <= 12; ++s) {
        // Ends at 30 MiB after 12 s, which averages 2.5 MiB/s over the whole run.
        p.currentBytes += 1 << 20;
        meter.lineFor(p, start + seconds(s));
    }
    // The result is 1.00 only if the fast first two seconds no longer count.
    const std::string line = meter.lineFor(p, start + seconds(12) + milliseconds(1));
    EXPECT_NE(line.find(", 1.00 MiB/s,"), std::string::npos) << line;
}

}  // namespace
}  // namespace sitegrab::cli
