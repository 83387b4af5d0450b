#pragma once

// Fetching every listed file into the mirror.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "run/app_state.h"
#include "run/window_ops.h"

namespace sitegrab::downloader {

// How far the download pass has come, for a front end that shows it.
struct DownloadProgress {
    std::size_t filesDone = 0;  // files finished, stored or failed
    std::size_t filesTotal = 0;
    std::uint64_t bytesStored = 0;  // bytes of the files stored by this pass so far
    std::string_view currentUrl;    // the file under way; empty once the pass is over
    std::uint64_t currentBytes = 0;
    std::int64_t currentLength = -1;  // its declared length; -1 when none is known yet
};

// Told at the start of every file, after every piece of it and at its end; a front end decides
// how often to show it.
using ProgressObserver = std::function<void(const DownloadProgress&)>;

void downloadAll(run::AppState& state, run::WindowOps& window,
                 const ProgressObserver& progress = {});
void downloadCommand(run::AppState& state, run::WindowOps& window,
                     const ProgressObserver& progress = {});

}  // namespace sitegrab::downloader
