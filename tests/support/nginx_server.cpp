/*
 * Runs nginx as a child process on a generated configuration and reports its requests by parsing
 * its access log. The constructor tries start() on up to three ports; each try writes the
 * configuration, spawns nginx and polls until it accepts a connection or exits. Configuration,
 * logs and temporary files live in the object's own temporary folder, which outlives the process
 * because the destructor body waits for nginx before members are destroyed. requests() sends a
 * marker request and rereads the log until that marker appears.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "spawned_script.h"

extern char** environ;

namespace sitegrab::testing {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kMarkerPath = "/.nginx-server-marker-";

// A socket connected to 127.0.0.1:port, or -1.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Five seconds for each send or receive, so a stalled server cannot hang a test.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// Asks for path over HTTP/1.0 and reads the answer to its end (or the socket's time limit).
void askFor(int port, const std::string& path) {
    const int fd = connectTo(port);
    if (fd < 0) throw std::runtime_error("nginx does not answer");
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; SIGPIPE would
    // end the test process by default.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        throw std::runtime_error("cannot ask nginx");
    }
    char buf[4096];
    // The content is not needed. An HTTP/1.0 request without keep-alive makes the server close the
    // connection after its answer, which ends the loop with 0; the time limit ends it with -1.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
}

// "-" is how nginx logs a header that was not sent.
std::string headerField(const std::string& field) { return field == "-" ? std::string() : field; }

// Turns a line such as "200|12|GET|/a.css|-|-" into status 200, 12 body bytes, GET, /a.css and two
// empty validators. Empty text gives no requests.
std::vector<LoggedRequest> parseLog(const std::string& text) {
    std::vector<LoggedRequest> requests;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
            fields.push_back(line.substr(from, bar - from));
        }
        // The last field has no bar after it, so five bars make six fields. Any other count would
        // shift values into the wrong members, hence the throw below.
        fields.push_back(line.substr(from));
        if (fields.size() != 6) throw std::runtime_error("access log line not understood: " + line);
        LoggedRequest r;
        r.status = std::stoi(fields[0]);
        r.bodyBytes = std::stoul(fields[1]);
        r.method = fields[2];
        r.target = fields[3];
        r.ifNoneMatch = headerField(fields[4]);
        r.ifModifiedSince = headerField(fields[5]);
        requests.push_back(std::move(r));
    }
    return requests;
}

}  // namespace

NginxServer::NginxServer(std::string root) : root_(std::move(root)) {
    if (::access(kNginx, X_OK) != 0) {
        throw std::runtime_error("no /usr/sbin/nginx: run scripts/install-deps");
    }
    // The free port may be taken by another test before nginx binds it: then another one.
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start(why)) return;
    }
    throw std::runtime_error("nginx did not listen: " + why);
}

// Each call takes a new port and rewrites the configuration for it. On failure pid_ is back at -1,
// so the next attempt and the destructor find no process to stop. A failed spawn throws instead of
// returning false, since another port would not help.
bool NginxServer::start(std::string& why) {
    port_ = freeLoopbackPort();
    const std::string prefix = prefix_.str();
    // Fields apart by '|', which neither a target (percent-encoded) nor a date holds.
    std::string conf = std::string(::geteuid() == 0 ? "user root root;\n" : "") +
                       "master_process off;\n"
                       "daemon off;\n"
                       "pid " +
                       prefix + "/nginx.pid;\n" + "error_log " + prefix +
                       "/error.log;\n"
                       "events { worker_connections 256; }\n"
                       "http {\n"
                       "    include /etc/nginx/mime.types;\n"
                       "    default_type application/octet-stream;\n"
                       "    log_format probe '$status|$body_bytes_sent|$request_method|"
                       "$request_uri|$http_if_none_match|$http_if_modified_since';\n"
                       "    access_log " +
                       prefix +
                       "/access.log probe;\n"
                       "    keepalive_requests 1000000;\n";
    // nginx's built-in temporary folders are system paths that an ordinary user may be unable to
    // write, so each one is moved under the prefix.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += std::string("    ") + temp + "_temp_path " + prefix + "/" + temp + ";\n";
    }
    conf += "    server {\n        listen 127.0.0.1:" + std::to_string(port_) + ";\n        root " +
            root_ + ";\n        index index.html;\n    }\n}\n";
    writeFileBytes(prefix_.path() / "nginx.conf", conf);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string errPath = prefix + "/stderr";
    // Output goes to a file, not a pipe, so nothing has to drain it while nginx runs, and it can
    // be read back if the start fails. Descriptor 1 must be opened before it is duplicated onto 2.
    posix_spawn_file_actions_addopen(&actions, 1, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -e covers errors raised before the configuration is read; it names the same file as
    // error_log, so both kinds end up in why.
    std::vector<std::string> words = {
        kNginx, "-p", prefix, "-e", prefix + "/error.log", "-c", prefix + "/nginx.conf"};
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not change or grow until the spawn
    // call has returned.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, kNginx, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start nginx");
    }
    // Up to 200 tries with 25 ms pauses, about five seconds in all. The exit check comes before
    // the connection attempt in each round.
    for (int tries = 0; tries < 200; ++tries) {
        // Once it has gone (a port it could not bind), what listens there is not this nginx.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        const int fd = connectTo(port_);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    why = readFileBytes(prefix_.path() / "stderr") + readFileBytes(prefix_.path() / "error.log");
    // Still running but never reachable: it is killed and reaped here, so it cannot hold on to the
    // port or remain as a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return false;
}

NginxServer::~NginxServer() {
    // The guard matters: kill() with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string NginxServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoggedRequest> NginxServer::requests() {
    // A new number per call, so the marker line of an earlier call, still in the log, cannot end
    // this wait early.
    const std::string marker = kMarkerPath + std::to_string(++markers_);
    askFor(port_, marker);
    for (int tries = 0; tries < 200; ++tries) {
        std::vector<LoggedRequest> logged = parseLog(readFileBytes(prefix_.path() / "access.log"));
        std::vector<LoggedRequest> theirs;
        bool markerSeen = false;
        for (LoggedRequest& r : logged) {
            // Markers of earlier calls are left out too, but only the current one counts as seen.
            // A test's own request to a path with this prefix would also be dropped.
            if (r.target.starts_with(kMarkerPath)) {
                markerSeen = markerSeen || r.target == marker;
                continue;
            }
            theirs.push_back(std::move(r));
        }
        if (markerSeen) return theirs;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("nginx did not log its marker");
}

}  // namespace sitegrab::testing
