#pragma once

// A test's hook run from inside a window's event pump, so a test can press a button in the
// middle of a request, as a user would.

#include <functional>
#include <utility>

namespace sitegrab::testing {

// Runs hook, if any. A command the hook starts pumps too, and the hook must not run inside
// itself; afterwards it stays in place unless it set a new one.
inline void runPumpHook(std::function<void()>& hook) {
    if (!hook) return;
    auto running = std::move(hook);
    hook = nullptr;
    running();
    if (!hook) hook = std::move(running);
}

}  // namespace sitegrab::testing
