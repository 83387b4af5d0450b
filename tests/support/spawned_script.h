#pragma once

// A Python helper from tests/support (a loopback server or proxy) for the life of the object:
// started with its arguments, its first output line (the "PORT ..." it listens on) read within a
// bounded time, and stopped at destruction by closing its stdin and sending SIGTERM to its pid.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sitegrab::testing {

class SpawnedScript {
  public:
    // script: a file name in tests/support; throws when it cannot start or prints no line in time.
    SpawnedScript(const std::string& script, const std::vector<std::string>& args,
                  std::chrono::milliseconds firstLineWithin = std::chrono::seconds(20));
    ~SpawnedScript();
    SpawnedScript(const SpawnedScript&) = delete;
    SpawnedScript& operator=(const SpawnedScript&) = delete;

    // The first line it printed, without its newline.
    const std::string& firstLine() const { return firstLine_; }

  private:
    void stop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    std::string firstLine_;
};

// A loopback port nothing listens on: bound, then released.
int freeLoopbackPort();

}  // namespace sitegrab::testing
