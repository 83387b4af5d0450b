#pragma once

// One Chromium process driven over --remote-debugging-pipe: the command line, the pipes on the
// child's fds 3 (commands in) and 4 (replies out), a fresh user-data folder, and the child's end.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitegrab::render {

// The executable named on PATH, or "" when none of the names is there.
std::string findOnPath(const std::vector<std::string>& names);

// The flags the browser is started with (without the executable): headless, the pipe, the
// user-data folder, nothing of its own on the network, --no-sandbox only when withoutSandbox.
std::vector<std::string> chromiumArguments(const std::string& userDataDir, bool withoutSandbox);

// Removes the user-data folders under dir that a browser of this machine left when its program was
// killed (kill -9 leaves no one to remove them): those whose SingletonLock names a process that is
// gone. A folder without the lock, or whose browser lives, is left alone.
void removeAbandonedUserDataDirs(const std::filesystem::path& dir);

class ChromiumProcess {
  public:
    // Starts executable with chromiumArguments; nullptr and the reason in *error when it cannot.
    static std::unique_ptr<ChromiumProcess> start(const std::string& executable,
                                                  std::string* error);
    ~ChromiumProcess();  // kills what is left, waits for it, removes the user-data folder

    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    pid_t pid() const { return pid_; }
    int commandFd() const { return commandFd_; }  // we write the browser's commands here
    int replyFd() const { return replyFd_; }      // and read its replies and events here
    const std::filesystem::path& userDataDir() const { return userDataDir_; }
    bool withoutSandbox() const { return withoutSandbox_; }
    bool exited() const { return exited_.load(); }

    // SIGKILL to the browser and every process it started; returns at once.
    void kill();
    // Waits up to the bound for the browser to end by itself, then kills it; waits for the end.
    void finish(std::chrono::milliseconds bound);

  private:
    ChromiumProcess() = default;
    void reap();

    pid_t pid_ = -1;
    int commandFd_ = -1;
    int replyFd_ = -1;
    bool withoutSandbox_ = false;
    std::filesystem::path userDataDir_;
    std::atomic<bool> exited_{false};
    std::mutex endMutex_;
    std::condition_variable ended_;
    // The thread that forked the child: the parent-death signal fires when the thread that made the
    // child ends, not the process, so the same thread stays until the child is gone and reaps it.
    std::thread keeper_;
};

}  // namespace sitegrab::render
