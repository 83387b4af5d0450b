/*
 * Starts a Python server script as a child process and reads back the requests it received through
 * a log file. The constructor picks a log path, turns the options into script arguments and takes
 * the port from the script's first output line; url() and hostPort() are built from that port. The
 * script and requests() share nothing but the log, one JSON object per line, which is parsed
 * afresh on each call. Destruction stops the script before the log is removed.
 */
#include "fixture_server.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sitegrab::testing {
namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string latin1ToBytes(const std::string& utf8) {
    // The server writes every byte as a latin-1 code point; JSON carries it as UTF-8.
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (i + 1 < utf8.size()) {
            auto d = static_cast<unsigned char>(utf8[i + 1]);
            // Joins a two-byte sequence into one byte: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Code
            // points up to U+00FF need no more than two bytes, so longer sequences are not
            // handled.
            out += static_cast<char>(((c & 0x1F) << 6) | (d & 0x3F));
            ++i;
        }
    }
    return out;
}

// The process id keeps parallel test processes apart and the counter keeps objects within one
// process apart: process 4242 gets /tmp/sitegrab-fixture-4242-0.jsonl first, then -1.
std::string uniqueLogPath() {
    static std::atomic<int> counter{0};
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    return dir + "/sitegrab-fixture-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
           ".jsonl";
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (lower(k) == lower(name)) return v;
    }
    return {};
}

FixtureServer::FixtureServer(std::string root) : FixtureServer(Options{std::move(root), {}, {}}) {}

FixtureServer::FixtureServer(Options options) : logPath_(uniqueLogPath()), host_(options.host) {
    const std::string& root = options.root;
    std::vector<std::string> args = {"--log", logPath_};
    if (!root.empty()) {
        args.push_back("--root");
        args.push_back(root);
    }
    if (!options.tlsCert.empty()) {
        args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
        scheme_ = "https";
    }
    args.insert(args.end(), {"--host", host_});
    if (!options.validators.empty()) args.insert(args.end(), {"--validators", options.validators});
    script_.emplace("fixture_server.py", args);
    const std::string& line = script_->firstLine();
    // The script picks the port, so it is known only from this line: "PORT 8080" gives 8080 from
    // the fifth character on.
    if (line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("fixture server did not start: " + line);
    }
    port_ = std::stoi(line.substr(5));
}

FixtureServer::~FixtureServer() {
    // Waits for the script to exit, so it can no longer write to the log when the file is
    // unlinked.
    script_.reset();
    unlink(logPath_.c_str());
}

std::string FixtureServer::hostPort() const { return host_ + ":" + std::to_string(port_); }

std::string FixtureServer::url(const std::string& path) const {
    return scheme_ + "://" + hostPort() + path;
}

std::vector<RecordedRequest> FixtureServer::requests() const {
    std::vector<RecordedRequest> result;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // With exceptions off, a line that is not complete JSON, such as one still being written,
        // is skipped instead of failing the test.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        RecordedRequest r;
        r.method = j.value("method", "");
        r.target = latin1ToBytes(j.value("target", ""));
        r.version = j.value("version", "");
        for (const auto& h : j["headers"]) {
            r.headers.emplace_back(latin1ToBytes(h[0].get<std::string>()),
                                   latin1ToBytes(h[1].get<std::string>()));
        }
        r.body = latin1ToBytes(j.value("body", ""));
        result.push_back(std::move(r));
    }
    return result;
}

std::vector<std::string> FixtureServer::targets() const {
    std::vector<std::string> result;
    for (const auto& r : requests()) result.push_back(r.target);
    return result;
}

void FixtureServer::clearRequests() { std::ofstream(logPath_, std::ios::trunc).close(); }

}  // namespace sitegrab::testing
