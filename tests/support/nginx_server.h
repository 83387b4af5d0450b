#pragma once

// Debian's nginx serving a folder on a free loopback port for the life of the object, one process
// (no master, no daemon), with an access log a test reads: what was asked, with which validators,
// and what was answered. Where the tests need a server that answers conditional requests as real
// servers do (ETag, Last-Modified, 304), as the benchmarks' bench/nginx_server.sh serves sites.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace sitegrab::testing {

// One line of the access log.
struct LoggedRequest {
    int status = 0;
    std::size_t bodyBytes = 0;  // $body_bytes_sent
    std::string method;
    std::string target;       // $request_uri: the path and query as asked
    std::string ifNoneMatch;  // empty when the request had none
    std::string ifModifiedSince;

    bool conditional() const { return !ifNoneMatch.empty() || !ifModifiedSince.empty(); }
};

class NginxServer {
  public:
    // Serves root (which nginx's workers must be able to read) on 127.0.0.1; throws when nginx
    // is missing or does not listen within a bounded time.
    explicit NginxServer(std::string root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path = "/") const;

    // Every request logged so far, in order. nginx logs a request after its answer has gone, so
    // a client may be done before the line is written: this first asks for a marker of its own
    // and waits (bounded) until its line is there, and leaves the marker out.
    std::vector<LoggedRequest> requests();

  private:
    // nginx on a free port, listening; false (why says why) when it could not start there.
    bool start(std::string& why);

    TempDir prefix_;
    std::string root_;
    int port_ = 0;
    pid_t pid_ = -1;
    unsigned markers_ = 0;
};

}  // namespace sitegrab::testing
