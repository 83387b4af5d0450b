#pragma once

// --render's page step: each page loaded in a browser whose requests sitegrab answers itself
// (within the scope, through its own client, each answer stored once as a file of its kind), the
// rendered document stored through the web profile's page step and its links followed. With
// -j N, N pages are rendered at once in tabs of one browser, ahead of the walk.

#include <functional>
#include <memory>
#include <string>

#include "crawler/page_step.h"
#include "render/browser.h"
#include "run/app_state.h"
#include "run/window_ops.h"
#include "site/web_rules.h"

namespace sitegrab::crawler {

// Starts the crawl's browser with this many tabs; null, and the reason in *error, when it cannot.
using BrowserStart = std::function<std::unique_ptr<render::Browser>(int tabs, std::string* error)>;

// The browser Chromium is, as the program starts it.
BrowserStart chromiumStart();

// The step of a --render crawl; the state and rules outlive it. The browser is started here
// (what there is to say of it goes to window) and ends with the step.
std::unique_ptr<PageStep> makeRenderPageStep(run::AppState& state, run::WindowOps& window,
                                             site::WebRules& rules, const BrowserStart& start);

}  // namespace sitegrab::crawler
