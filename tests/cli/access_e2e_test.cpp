// Reaching a site as its users do, end to end: the built sitegrab against a loopback site whose
// areas open only to a cookie, a Basic or Digest login or a header, through Debian's tinyproxy
// (started here with its own config; it marks what it forwards with a Via header). Each case's
// mirror is the one wget stores with the same options, where wget is installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture_server.h"
#include "spawned_script.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace {

using namespace sitegrab::testing;
namespace fs = std::filesystem;

const std::string kPassword = "pw-7Qx!zebra";  // the site's, in tests/support/access_site.py
const std::string kProxyPassword = "pp-Lynx4";

std::string programOnPath(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/bin", "/sbin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// tests/support/access_site.py on 127.0.0.1 and 127.0.0.2, for the life of the object.
class AccessSite {
  public:
    AccessSite() : log_(dir_ / "requests.jsonl"), script_("access_site.py", {"--log", log_}) {
        if (std::sscanf(script_.firstLine().c_str(), "PORTS %d %d", &port_, &otherPort_) != 2) {
            throw std::runtime_error("access_site.py did not start: " + script_.firstLine());
        }
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    // Every request so far as (host, target, headers).
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> all;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) all.push_back(nlohmann::json::parse(line));
        return all;
    }
    void clear() const { std::ofstream(log_, std::ios::trunc); }

  private:
    TempDir dir_;
    std::string log_;
    SpawnedScript script_;
    int port_ = 0;
    int otherPort_ = 0;
};

std::string headerOf(const nlohmann::json& request, const std::string& name) {
    for (const auto& pair : request["headers"]) {
        std::string key = pair[0];
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (key == name) return pair[1];
    }
    return {};
}

// Debian's tinyproxy on a free loopback port with a config of its own; with a login, it answers
// 407 to requests without it.
class Tinyproxy {
  public:
    // A port freed for it may be taken meanwhile by a test running beside: then it exits, and
    // another port is tried.
    explicit Tinyproxy(bool withLogin = false, int connectPort = 0) {
        const std::string program = programOnPath("tinyproxy");
        if (program.empty()) {
            throw std::runtime_error("tinyproxy is not installed (scripts/install-deps)");
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freeLoopbackPort();
            if (start(program, withLogin, connectPort)) return;
        }
        throw std::runtime_error("tinyproxy did not start");
    }
    ~Tinyproxy() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url(const std::string& login = {}) const {
        return "http://" + login + "127.0.0.1:" + std::to_string(port_);
    }

  private:
    bool start(const std::string& program, bool withLogin, int connectPort) {
        const std::string config = dir_ / "tinyproxy.conf";
        std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                              << "Allow 127.0.0.1\nMaxClients 20\nLogLevel Critical\n"
                              << "ViaProxyName \"tinyproxy\"\n"
                              << (withLogin ? "BasicAuth puser " + kProxyPassword + "\n" : "")
                              << (connectPort > 0
                                      ? "ConnectPort " + std::to_string(connectPort) + "\n"
                                      : "");
        std::vector<std::string> args = {program, "-d", "-c", config};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start tinyproxy");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Exited: the port was not its to take.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
            if (accepts(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("tinyproxy does not answer");
    }

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The proxy variables of the environment for one program started meanwhile; every other proxy
// variable unset, so the machine's own settings play no part.
class ProxyEnvironment {
  public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            if (const char* was = std::getenv(name)) saved_[name] = was;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::map<std::string, std::string> saved_;
};

// Every regular file below root as relative path -> bytes, the run's state left out.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), root).string();
        if (rel.starts_with(".sitegrab")) continue;
        files[rel] = readFileBytes(entry.path());
    }
    return files;
}

std::set<std::string> namesOf(const std::map<std::string, std::string>& files) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    return names;
}

// Whether text appears in any file below root (the state and its WAL included).
std::vector<std::string> filesHolding(const fs::path& root, const std::string& text) {
    std::vector<std::string> holding;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() &&
            readFileBytes(entry.path()).find(text) != std::string::npos) {
            holding.push_back(entry.path().string());
        }
    }
    return holding;
}

struct Ran {
    int status = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;  // of the mirror
};

Ran runSitegrab(const TempDir& dir, std::vector<std::string> args,
                const std::map<std::string, std::string>& environment = {}) {
    ProxyEnvironment proxies(environment);
    args.insert(args.begin(), {"--web", "-o", dir.str()});
    Subprocess sitegrab(SITEGRAB_EXE, args, dir.path());
    Ran ran;
    ran.status = sitegrab.wait(std::chrono::seconds(60));
    ran.out = sitegrab.out();
    ran.err = sitegrab.err();
    ran.files = filesBelow(dir.path() / "采集网站");
    return ran;
}

// wget's mirror of the same start with the same options, or nothing when wget is missing.
std::optional<std::map<std::string, std::string>> runWget(
    const std::string& url, std::vector<std::string> args,
    const std::map<std::string, std::string>& environment) {
    const std::string wget = programOnPath("wget");
    if (wget.empty()) return std::nullopt;
    TempDir dir;
    ProxyEnvironment proxies(environment);
    // A connection a proxy closed under wget is one of its tries; a refused one is none.
    args.insert(args.begin(),
                {"-q", "-r", "-l", "inf", "-np", "-nH", "--tries=3", "--waitretry=1"});
    args.push_back(url);
    Subprocess run(wget, args, dir.path());
    run.wait(std::chrono::seconds(60));
    return filesBelow(dir.path());
}

const std::set<std::string> kWholeArea(const std::string& area) {
    return {area + "/index.html", area + "/page.html", area + "/logo.gif"};
}

struct Case {
    const char* name;
    std::string start;  // the path on the site
    std::vector<std::string> sitegrab;
    std::vector<std::string> wget;  // the same options in wget's words
    std::set<std::string> files;    // the mirror, as relative paths
    std::string failure = {};       // a line sitegrab's standard error must hold; "" for none
    enum class Via { None, All } via = Via::None;
    // Environment, by what it names: "proxy", "login proxy" and "refusing" stand for those URLs.
    std::map<std::string, std::string> environment = {};
};

class AccessCases : public ::testing::TestWithParam<Case> {};

// What every case's requests say: through tinyproxy each request carried its Via, else none did;
// the mirror is the case's, and wget's where wget is installed.
TEST_P(AccessCases, MirrorIsWgetsWithTheSameOptions) {
    const Case& c = GetParam();
    AccessSite site;
    Tinyproxy proxy;
    Tinyproxy loginProxy(true);
    const int refusing = freeLoopbackPort();
    auto expand = [&](std::string text) {
        const std::map<std::string, std::string> words = {
            {"@proxy", proxy.url()},
            {"@login-proxy", loginProxy.url("puser:" + kProxyPassword + "@")},
            {"@no-login-proxy", loginProxy.url()},
            {"@refusing", "http://127.0.0.1:" + std::to_string(refusing)},
        };
        for (const auto& [word, value] : words) {
            if (const std::size_t at = text.find(word); at != std::string::npos) {
                text.replace(at, word.size(), value);
            }
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.sitegrab) args.push_back(expand(a));
    std::vector<std::string> wgetArgs;
    for (const std::string& a : c.wget) wgetArgs.push_back(expand(a));
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : c.environment) environment[name] = expand(value);
    TempDir dir;
    std::ofstream(dir / "cookies.txt") << "# Netscape HTTP Cookie File\n"
                                       << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\topened\n";
    for (std::string& a : args) {
        if (a == "cookies.txt") a = dir / "cookies.txt";
    }
    for (std::string& a : wgetArgs) {
        if (a == "cookies.txt") a = dir / "cookies.txt";
    }

    args.push_back(site.url(c.start));
    const Ran ran = runSitegrab(dir, args, environment);
    EXPECT_EQ(namesOf(ran.files), c.files) << ran.err;
    if (c.failure.empty()) {
        EXPECT_EQ(ran.status, 0) << ran.err;
    } else {
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find(c.failure), std::string::npos) << ran.err;
    }
    for (const nlohmann::json& request : site.requests()) {
        const std::string via = headerOf(request, "via");
        if (c.via == Case::Via::All) {
            EXPECT_NE(via.find("tinyproxy"), std::string::npos) << request.dump();
        } else {
            EXPECT_EQ(via, "") << request.dump();
        }
    }

    site.clear();
    const auto wget = runWget(site.url(c.start), wgetArgs, environment);
    if (!wget) GTEST_SKIP() << "wget is not installed: nothing to compare with";
    // The case's line of the table beside wget: the files each stored.
    auto listed = [](const std::set<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
        return text.empty() ? std::string("(none)") : text;
    };
    std::printf("| %s | %s | %s |\n", c.name, listed(namesOf(ran.files)).c_str(),
                listed(namesOf(*wget)).c_str());
    EXPECT_EQ(namesOf(*wget), c.files) << "wget's mirror";
    for (const auto& [name, bytes] : *wget) {
        const auto ours = ran.files.find(name);
        if (ours != ran.files.end()) {
            EXPECT_EQ(ours->second, bytes) << name;
        }
    }
}

const std::string kUser = "ana";

INSTANTIATE_TEST_SUITE_P(
    Ways, AccessCases,
    ::testing::Values(Case{"CookieFromABrowsersExport",
                           "/cookie/",
                           {"--load-cookies", "cookies.txt"},
                           {"--load-cookies", "cookies.txt"},
                           kWholeArea("cookie")},
                      Case{"NoCookieGivesTheLoginPage", "/cookie/", {}, {}, {"cookie/index.html"}},
                      Case{"BasicLogin",
                           "/basic/",
                           {"--http-user", kUser, "--http-password", kPassword},
                           {"--http-user", kUser, "--http-password", kPassword},
                           kWholeArea("basic")},
                      Case{"BasicLoginOneTransfer",
                           "/basic/",
                           {"-j", "1", "--http-user", kUser, "--http-password", kPassword},
                           {"--http-user", kUser, "--http-password", kPassword},
                           kWholeArea("basic")},
                      Case{"NoLoginIsRefused", "/basic/", {}, {}, {}, "401"},
                      Case{"WrongPasswordIsRefused",
                           "/basic/",
                           {"--http-user", kUser, "--http-password", "wrong"},
                           {"--http-user", kUser, "--http-password", "wrong"},
                           {},
                           "401"},
                      Case{"DigestLogin",
                           "/digest/",
                           {"--http-user", kUser, "--http-password", kPassword},
                           {"--http-user", kUser, "--http-password", kPassword},
                           kWholeArea("digest")},
                      Case{"HeaderOpensTheArea",
                           "/header/",
                           {"--header", "X-Access-Token: letmein"},
                           {"--header", "X-Access-Token: letmein"},
                           kWholeArea("header")},
                      Case{"NoHeaderIsForbidden", "/header/", {}, {}, {}, "403"},
                      Case{"ProxyFromTheEnvironment",
                           "/open/",
                           {},
                           {},
                           kWholeArea("open"),
                           "",
                           Case::Via::All,
                           {{"http_proxy", "@proxy"}}},
                      Case{"ProxyFromTheEnvironmentOneTransfer",
                           "/open/",
                           {"-j", "1"},
                           {},
                           kWholeArea("open"),
                           "",
                           Case::Via::All,
                           {{"http_proxy", "@proxy"}}},
                      Case{"GivenProxyWinsOverTheEnvironments",
                           "/open/",
                           {"--http-proxy", "@proxy"},
                           {"-e", "http_proxy=@proxy"},
                           kWholeArea("open"),
                           "",
                           Case::Via::All,
                           {{"http_proxy", "@refusing"}}},
                      Case{"NoProxyGoesDirect",
                           "/open/",
                           {"--no-proxy"},
                           {"--no-proxy"},
                           kWholeArea("open"),
                           "",
                           Case::Via::None,
                           {{"http_proxy", "@proxy"}}},
                      Case{"NoProxyForTheHostsNoProxyNames",
                           "/open/",
                           {},
                           {},
                           kWholeArea("open"),
                           "",
                           Case::Via::None,
                           {{"http_proxy", "@proxy"}, {"no_proxy", "127.0.0.1"}}},
                      Case{"ProxyThatRefuses",
                           "/open/",
                           {},
                           {},
                           {},
                           "proxy refused the connection",
                           Case::Via::None,
                           {{"http_proxy", "@refusing"}}},
                      Case{"ProxyAsksForItsLogin",
                           "/open/",
                           {"--http-proxy", "@no-login-proxy"},
                           {"-e", "http_proxy=@no-login-proxy"},
                           {},
                           "proxy answered 407: proxy authentication required"},
                      Case{"ProxyWithItsLogin",
                           "/open/",
                           {"--http-proxy", "@login-proxy"},
                           {"-e", "http_proxy=@login-proxy"},
                           kWholeArea("open"),
                           "",
                           Case::Via::All},
                      Case{"LoginThroughAProxy",
                           "/digest/",
                           {"--http-user", kUser, "--http-password", kPassword},
                           {"--http-user", kUser, "--http-password", kPassword},
                           kWholeArea("digest"),
                           "",
                           Case::Via::All,
                           {{"http_proxy", "@proxy"}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The password is written nowhere: not in the mirror or its state (WAL included), the log, the
// failure lines, nor the saved cookies; the state says only that there was one.
TEST(AccessSecrets, PasswordsAreWrittenNowhere) {
    AccessSite site;
    Tinyproxy loginProxy(true);
    TempDir dir;
    const std::string saved = dir / "saved-cookies.txt";
    const Ran ran =
        runSitegrab(dir, {"--http-user", kUser, "--http-password", kPassword, "--http-proxy",
                          loginProxy.url("puser:" + kProxyPassword + "@"), "--save-cookies", saved,
                          "--keep-session-cookies", site.url("/basic/")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(namesOf(ran.files), kWholeArea("basic"));
    for (const std::string& secret : {kPassword, kProxyPassword}) {
        EXPECT_EQ(filesHolding(dir.path(), secret), std::vector<std::string>{}) << secret;
        EXPECT_EQ(ran.out.find(secret), std::string::npos);
        EXPECT_EQ(ran.err.find(secret), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(saved));

    // Resumed without the password, the run says it lacks one; given it again, it is let in.
    const Ran resumed = runSitegrab(dir, {"--resume"});
    EXPECT_NE(resumed.err.find("sitegrab: the run was begun with a password for 'ana', which is "
                               "never kept: give --http-password or --ask-password again"),
              std::string::npos)
        << resumed.err;
}

// A resumed run goes on logged in: the cookies a run was given are in its state, and a password
// given again goes with the resumed requests, where one not given gets the server's refusal.
TEST(AccessResume, ResumedRunsCarryOnLoggedIn) {
    AccessSite site;
    {
        TempDir dir;
        std::ofstream(dir / "cookies.txt") << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\topened\n";
        const Ran crawled = runSitegrab(
            dir, {"--crawl-only", "--load-cookies", dir / "cookies.txt", site.url("/cookie/")});
        ASSERT_EQ(crawled.status, 0) << crawled.err;
        fs::remove(dir / "cookies.txt");
        const Ran resumed = runSitegrab(dir, {"--resume"});
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(namesOf(resumed.files), kWholeArea("cookie"));
    }
    for (const bool givenAgain : {true, false}) {
        TempDir dir;
        const Ran crawled = runSitegrab(dir, {"--crawl-only", "--http-user", kUser,
                                              "--http-password", kPassword, site.url("/basic/")});
        ASSERT_EQ(crawled.status, 0) << crawled.err;
        std::vector<std::string> resume = {"--resume"};
        if (givenAgain) resume.insert(resume.end(), {"--http-password", kPassword});
        const Ran resumed = runSitegrab(dir, resume);
        if (givenAgain) {
            EXPECT_EQ(resumed.status, 0) << resumed.err;
            EXPECT_EQ(namesOf(resumed.files), kWholeArea("basic"));
        } else {
            EXPECT_EQ(resumed.status, 1);
            EXPECT_NE(resumed.err.find("give --http-password or --ask-password again"),
                      std::string::npos)
                << resumed.err;
            EXPECT_NE(resumed.err.find("/basic/logo.gif: 401"), std::string::npos) << resumed.err;
        }
    }
}

// The login goes only to the host it was given for: an image redirected to another host (a
// requisite of that host), and a page's requisite from another host, are asked there without it,
// though that host asks for one.
TEST(AccessLogin, AnotherHostNeverGetsTheLogin) {
    AccessSite site;
    for (const char* start : {"/open/with-away.html", "/mixed/"}) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(start) + " -j " + jobs);
            TempDir dir;
            site.clear();
            runSitegrab(dir, {"-j", jobs, "--http-user", kUser, "--http-password", kPassword,
                              site.url(start)});
            int toOther = 0;
            for (const nlohmann::json& request : site.requests()) {
                if (request["host"] != "other") continue;
                toOther += request["target"] == "/basic/index.html" ||
                           request["target"] == "/basic/logo.gif";
                EXPECT_EQ(headerOf(request, "authorization"), "") << request.dump();
            }
            EXPECT_GE(toOther, 1) << "the other host was not asked";
        }
    }
}

// sitegrab --web ARGS on a terminal of its own, the password prompt answered with kPassword.
struct TerminalRun {
    int status = -1;
    std::string screen;  // all it wrote on the terminal
    bool asked = false;
};

TerminalRun runOnTerminal(const std::vector<std::string>& given) {
    std::vector<std::string> args = {SITEGRAB_EXE, "--web", "-q"};
    args.insert(args.end(), given.begin(), given.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    TerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        ::execv(SITEGRAB_EXE, argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[512];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) run.screen.append(buffer, static_cast<std::size_t>(n));
        }
        if (!run.asked && run.screen.find("Password for user 'ana': ") != std::string::npos) {
            const std::string line = kPassword + "\n";
            run.asked =
                ::write(master, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
    }
    ::close(master);
    if (run.status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return run;
}

// --ask-password reads the password from the terminal without echoing it; a resumed run that
// was begun with it asks again, the option kept in its state.
TEST(AccessLogin, AskPasswordReadsTheTerminalWithoutEcho) {
    AccessSite site;
    ProxyEnvironment noProxies({});
    {
        TempDir dir;
        const TerminalRun run = runOnTerminal(
            {"-o", dir.str(), "--http-user", "ana", "--ask-password", site.url("/basic/")});
        EXPECT_TRUE(run.asked) << run.screen;
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_EQ(run.screen.find(kPassword), std::string::npos) << run.screen;
        EXPECT_EQ(namesOf(filesBelow(dir.path() / "采集网站")), kWholeArea("basic"));
    }
    TempDir dir;
    const TerminalRun crawled = runOnTerminal({"-o", dir.str(), "--crawl-only", "--http-user",
                                               "ana", "--ask-password", site.url("/basic/")});
    ASSERT_EQ(crawled.status, 0) << crawled.screen;
    const TerminalRun resumed = runOnTerminal({"-o", dir.str(), "--resume"});
    EXPECT_TRUE(resumed.asked) << resumed.screen;
    EXPECT_EQ(resumed.status, 0) << resumed.screen;
    EXPECT_EQ(resumed.screen.find(kPassword), std::string::npos) << resumed.screen;
    EXPECT_EQ(namesOf(filesBelow(dir.path() / "采集网站")), kWholeArea("basic"));
}

// tests/support/socks5_proxy.py on a free loopback port, with a login when one is given.
class Socks5Proxy {
  public:
    explicit Socks5Proxy(const std::string& user = {}, const std::string& password = {})
        : log_(dir_ / "socks.jsonl"), script_("socks5_proxy.py", loginArgs(log_, user, password)) {
        if (std::sscanf(script_.firstLine().c_str(), "PORT %d", &port_) != 1) {
            throw std::runtime_error("socks5_proxy.py did not start: " + script_.firstLine());
        }
    }
    int port() const { return port_; }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> all;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) all.push_back(nlohmann::json::parse(line));
        return all;
    }

  private:
    static std::vector<std::string> loginArgs(const std::string& log, const std::string& user,
                                              const std::string& password) {
        std::vector<std::string> args = {"--log", log};
        if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
        return args;
    }

    TempDir dir_;
    std::string log_;
    SpawnedScript script_;
    int port_ = 0;
};

// SOCKS proxies: socks5h hands the proxy the site's name, socks5 the address it resolved; the
// proxy's user:password@ is its login, and its refusal is the failure's reason.
TEST(AccessProxies, SocksProxies) {
    AccessSite site;
    Socks5Proxy open;
    Socks5Proxy guarded("su", "sp-Heron");
    const std::string siteByName = "http://localhost:" + std::to_string(site.port()) + "/open/";
    const struct {
        const char* name;
        std::string proxy;
        const Socks5Proxy* asked;
        bool named;
        const char* failure;
    } cases[] = {
        {"socks5h", "socks5h://127.0.0.1:" + std::to_string(open.port()), &open, true, ""},
        {"socks5", "socks5://127.0.0.1:" + std::to_string(open.port()), &open, false, ""},
        {"socks5h with its login",
         "socks5h://su:sp-Heron@127.0.0.1:" + std::to_string(guarded.port()), &guarded, true, ""},
        {"a wrong login", "socks5h://su:wrong@127.0.0.1:" + std::to_string(guarded.port()), nullptr,
         false, "proxy failed: "},
        {"a proxy that refuses", "socks5h://127.0.0.1:" + std::to_string(freeLoopbackPort()),
         nullptr, false, "proxy refused the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::size_t before = c.asked != nullptr ? c.asked->requests().size() : 0;
        const Ran ran = runSitegrab(dir, {"--http-proxy", c.proxy, siteByName});
        if (c.asked == nullptr) {
            EXPECT_EQ(ran.status, 1) << ran.err;
            EXPECT_NE(ran.err.find(c.failure), std::string::npos) << ran.err;
            EXPECT_TRUE(ran.files.empty());
            continue;
        }
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(namesOf(ran.files), kWholeArea("open"));
        const std::vector<nlohmann::json> asked = c.asked->requests();
        ASSERT_GT(asked.size(), before);
        for (std::size_t i = before; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i]["named"], c.named) << asked[i].dump();
            EXPECT_EQ(asked[i]["host"], c.named ? "localhost" : "127.0.0.1") << asked[i].dump();
        }
    }
}

// An https site through tinyproxy's tunnel (CONNECT): the environment's https_proxy, the
// proxy's 407 to a tunnel asked without its login, and --no-proxy going direct.
TEST(AccessProxies, HttpsThroughTheTunnel) {
    TempDir certs;
    const std::string script =
        "bash " SITEGRAB_TEST_SUPPORT_DIR "/make_test_certs.sh '" + certs.str() + "' >/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0) << "make_test_certs.sh failed (openssl?)";
    TempDir root;
    std::ofstream(root / "index.html") << R"(<a href="a.html">a</a>)";
    std::ofstream(root / "a.html") << "a";
    FixtureServer tls(
        FixtureServer::Options{root.str(), certs / "server.pem", certs / "server.key"});
    Tinyproxy proxy(false, tls.port());
    Tinyproxy loginProxy(true, tls.port());
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string httpsProxy;
        const char* failure;
    } cases[] = {
        {"through the tunnel", {}, proxy.url(), ""},
        {"the tunnel with the proxy's login",
         {},
         loginProxy.url("puser:" + kProxyPassword + "@"),
         ""},
        {"a tunnel without the proxy's login",
         {},
         loginProxy.url(),
         "proxy answered 407: proxy authentication required"},
        {"a refusing proxy",
         {},
         "http://127.0.0.1:" + std::to_string(freeLoopbackPort()),
         "proxy refused the connection"},
        {"no proxy at all",
         {"--no-proxy"},
         "http://127.0.0.1:" + std::to_string(freeLoopbackPort()),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--ca-certificate", certs / "ca.pem", tls.url("/")});
        const Ran ran = runSitegrab(dir, args, {{"https_proxy", c.httpsProxy}});
        if (*c.failure != 0) {
            EXPECT_EQ(ran.status, 1) << ran.err;
            EXPECT_NE(ran.err.find(c.failure), std::string::npos) << ran.err;
            EXPECT_TRUE(ran.files.empty());
        } else {
            EXPECT_EQ(ran.status, 0) << ran.err;
            EXPECT_EQ(namesOf(ran.files), (std::set<std::string>{"index.html", "a.html"}));
        }
    }
}

// Input that cannot work is a usage error before anything is touched.
TEST(AccessUsage, BadInputTouchesNothing) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--header", "no colon", "http://127.0.0.1:9/"}, "needs 'Name: value'"},
        {{"--load-cookies", dir / "missing.txt", "http://127.0.0.1:9/"},
         "option '--load-cookies': cannot read"},
    };
    for (const auto& c : cases) {
        const Ran ran = runSitegrab(dir, c.args);
        EXPECT_EQ(ran.status, 2) << ran.err;
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
        EXPECT_FALSE(fs::exists(dir.path() / "采集网站"));
    }
}

}  // namespace
