#include "cli/interrupt.h"

#include <unistd.h>

namespace sitegrab::cli {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) {
    // A request can block for long; the second Ctrl-C must not wait for it.
    if (gInterrupted != 0) _exit(kInterruptedStatus);
    gInterrupted = 1;
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

const volatile std::sig_atomic_t* interruptFlag() { return &gInterrupted; }

}  // namespace sitegrab::cli
