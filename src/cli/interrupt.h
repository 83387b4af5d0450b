#pragma once

// Ctrl-C: the first one asks the run to stop at its next check, the second ends the process.

#include <csignal>

namespace sitegrab::cli {

inline constexpr int kInterruptedStatus = 130;

// Installs the SIGINT handler; the flag it sets is read through interruptFlag().
void installInterruptHandler();
const volatile std::sig_atomic_t* interruptFlag();

}  // namespace sitegrab::cli
