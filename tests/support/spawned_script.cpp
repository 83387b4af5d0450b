/*
 * Starts a Python script with pipes on its stdin and stdout, waits for its first output line, and
 * keeps the stdin pipe open until stop(). The constructor either ends with a running child and a
 * complete first line, or cleans up and throws. freeLoopbackPort() is separate and holds no state.
 */
#include "spawned_script.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace sitegrab::testing {

SpawnedScript::SpawnedScript(const std::string& script, const std::vector<std::string>& args,
                             std::chrono::milliseconds firstLineWithin) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these ends out of other children. A copy of the stdin write end held
    // elsewhere would keep the script from seeing end of file when stop() closes it. The
    // duplicates made on 0 and 1 below stay open in the script.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words = {"python3", SITEGRAB_TEST_SUPPORT_DIR "/" + script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + script);
    }
    stdinFd_ = in[1];

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + firstLineWithin;
    // The remaining time is recomputed each round, so output arriving in small pieces cannot
    // stretch the limit. An exited script ends the loop through a read of 0, which needs the
    // parent's copy of out[1] closed above.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const std::size_t end = line.find('\n');
    if (end == std::string::npos) {
        // The destructor does not run for a constructor that throws.
        stop();
        throw std::runtime_error(script + " did not start: " + line);
    }
    firstLine_ = line.substr(0, end);
}

SpawnedScript::~SpawnedScript() { stop(); }

// Can be called repeatedly, since both members are reset to -1. It blocks until the script has
// exited.
void SpawnedScript::stop() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

// Port 0 from the zeroed address lets the kernel choose, and getsockname() reads the choice back.
// Another process may take the port once it is released, so callers should be ready to retry.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace sitegrab::testing
