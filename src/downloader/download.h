#pragma once

// Fetching every listed file into the mirror.

#include "app/app_state.h"
#include "app/window_ops.h"

namespace sitegrab::downloader {

void downloadAll(app::AppState& state, app::WindowOps& window);
void downloadCommand(app::AppState& state, app::WindowOps& window);

}  // namespace sitegrab::downloader
