#include "render/chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <system_error>

namespace sitegrab::render {

namespace fs = std::filesystem;

std::string findOnPath(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& name : names) {
        std::size_t start = 0;
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
            const std::string candidate = dir + "/" + name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            start = end + 1;
        }
    }
    return {};
}

std::vector<std::string> chromiumArguments(const std::string& userDataDir, bool withoutSandbox) {
    std::vector<std::string> args = {
        "--headless=new",
        "--remote-debugging-pipe",
        "--user-data-dir=" + userDataDir,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-sync",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--no-pings",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-popup-blocking",
        "--metrics-recording-only",
        "--password-store=basic",
        "--use-mock-keychain",
        "--mute-audio",
        "--hide-scrollbars",
        "--disable-dev-shm-usage",
        // Tabs render at once: none is a background tab whose timers and frames are slowed.
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        // One process for a page and its frames, so the page's Fetch interception sees every
        // frame's requests. A tab is used again for the next page: the page it leaves is not
        // kept for a way back (BackForwardCache).
        "--disable-site-isolation-trials",
        "--disable-features=IsolateOrigins,site-per-process,Translate,MediaRouter,"
        "OptimizationHints,AutofillServerCommunication,InterestFeedContentSuggestions,"
        "BackForwardCache",
        // Every request is answered through the pipe; whatever is not (a WebSocket, a service
        // worker's fetch) meets a proxy that is not there rather than the network.
        "--proxy-server=http://127.0.0.1:9",
        "--proxy-bypass-list=<-loopback>",
    };
    if (withoutSandbox) args.emplace_back("--no-sandbox");
    args.emplace_back("about:blank");
    return args;
}

namespace {

std::string temporaryDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

constexpr char kUserDataPrefix[] = "sitegrab-browser-";

}  // namespace

void removeAbandonedUserDataDirs(const fs::path& dir) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kUserDataPrefix, 0) != 0) continue;
        std::error_code linkError;
        // Chromium's lock is a symlink to "HOST-PID".
        const std::string lock = fs::read_symlink(it->path() / "SingletonLock", linkError).string();
        if (linkError) continue;
        const std::size_t dash = lock.rfind('-');
        if (dash == std::string::npos || lock.substr(0, dash) != host) continue;
        const std::string digits = lock.substr(dash + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
}

namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

fs::path makeUserDataDir(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sitegrab-browser-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        *error = errnoText("cannot make the browser's user-data folder");
        return {};
    }
    return fs::path(buffer.data());
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeBrowser(pid_t parent, int commandRead, int replyWrite, const char* file,
                                char* const* argv, int reportFd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the signal was armed.
    if (::getppid() != parent) ::_exit(127);
    // Its own process group, so its helpers end with it and a terminal's Ctrl-C is ours to handle.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Out of the way of 3 and 4 first, then onto them.
    const int in = ::fcntl(commandRead, F_DUPFD, 10);
    const int out = ::fcntl(replyWrite, F_DUPFD, 10);
    const int null = ::open("/dev/null", O_RDWR);
    if (in < 0 || out < 0 || null < 0) ::_exit(127);
    if (::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::dup2(in, 3) < 0 ||
        ::dup2(out, 4) < 0) {
        ::_exit(127);
    }
    const int report = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 5);
    if (report < 0) ::_exit(127);
    ::syscall(SYS_close_range, 5u, static_cast<unsigned>(report) - 1u, 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report) + 1u, ~0u, 0u);
    ::execv(file, argv);
    const int code = errno;
    [[maybe_unused]] auto written = ::write(report, &code, sizeof code);
    ::_exit(127);
}

}  // namespace

std::unique_ptr<ChromiumProcess> ChromiumProcess::start(const std::string& executable,
                                                        std::string* error) {
    std::unique_ptr<ChromiumProcess> process(new ChromiumProcess());
    process->withoutSandbox_ = ::geteuid() == 0;
    removeAbandonedUserDataDirs(temporaryDir());
    process->userDataDir_ = makeUserDataDir(error);
    if (process->userDataDir_.empty()) return nullptr;

    int commandPipe[2] = {-1, -1};
    int replyPipe[2] = {-1, -1};
    int reportPipe[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int fd : {commandPipe[0], commandPipe[1], replyPipe[0], replyPipe[1], reportPipe[0],
                       reportPipe[1]}) {
            if (fd >= 0) ::close(fd);
        }
    };
    // The commands go through a socket so that a write to a browser that died fails with EPIPE
    // (MSG_NOSIGNAL) instead of raising SIGPIPE in the program.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commandPipe) != 0 ||
        ::pipe2(replyPipe, O_CLOEXEC) != 0 || ::pipe2(reportPipe, O_CLOEXEC) != 0) {
        *error = errnoText("cannot make the browser's pipes");
        closeAll();
        return nullptr;
    }

    std::vector<std::string> args =
        chromiumArguments(process->userDataDir_.string(), process->withoutSandbox_);
    args.insert(args.begin(), executable);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::promise<pid_t> forked;
    std::future<pid_t> forkedPid = forked.get_future();
    const pid_t parent = ::getpid();
    ChromiumProcess* self = process.get();
    process->keeper_ = std::thread([&, self] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            becomeBrowser(parent, commandPipe[0], replyPipe[1], executable.c_str(), argv.data(),
                          reportPipe[1]);
        }
        const int forkErrno = errno;
        if (pid > 0) self->pid_ = pid;
        forked.set_value(pid < 0 ? -forkErrno : pid);
        if (pid > 0) self->reap();
    });
    const pid_t pid = forkedPid.get();
    if (pid < 0) {
        errno = -pid;
        *error = errnoText("cannot start the browser");
        process->keeper_.join();
        closeAll();
        return nullptr;
    }
    ::close(commandPipe[0]);
    ::close(replyPipe[1]);
    ::close(reportPipe[1]);
    commandPipe[0] = replyPipe[1] = reportPipe[1] = -1;
    // The report pipe closes at a successful exec; an errno comes through it when exec failed.
    int execErrno = 0;
    ssize_t got;
    do {
        got = ::read(reportPipe[0], &execErrno, sizeof execErrno);
    } while (got < 0 && errno == EINTR);
    ::close(reportPipe[0]);
    reportPipe[0] = -1;
    process->commandFd_ = commandPipe[1];
    process->replyFd_ = replyPipe[0];
    if (got > 0) {
        errno = execErrno;
        *error = errnoText(("cannot run " + executable).c_str());
        return nullptr;  // the destructor reaps the child and removes the folder
    }
    return process;
}

void ChromiumProcess::reap() {
    // Wait for the end without reaping, so the group is killed while its id cannot be reused.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(endMutex_);
        exited_ = true;
    }
    ended_.notify_all();
}

void ChromiumProcess::kill() {
    std::lock_guard lock(endMutex_);
    if (!exited_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
}

void ChromiumProcess::finish(std::chrono::milliseconds bound) {
    if (pid_ > 0) {
        std::unique_lock lock(endMutex_);
        if (!ended_.wait_for(lock, bound, [&] { return exited_.load(); })) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ended_.wait(lock, [&] { return exited_.load(); });
        }
    }
}

ChromiumProcess::~ChromiumProcess() {
    if (commandFd_ >= 0) ::close(commandFd_);
    kill();
    finish(std::chrono::milliseconds(0));
    if (keeper_.joinable()) keeper_.join();
    if (replyFd_ >= 0) ::close(replyFd_);
    if (!userDataDir_.empty()) {
        std::error_code ec;
        fs::remove_all(userDataDir_, ec);
        // A helper may still have been writing into it as it died.
        if (ec || fs::exists(userDataDir_, ec)) fs::remove_all(userDataDir_, ec);
    }
}

}  // namespace sitegrab::render
