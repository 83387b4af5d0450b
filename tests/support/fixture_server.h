#pragma once

// Starts tests/support/fixture_server.py on 127.0.0.1 (or another loopback address) and a free
// port for the life of the object.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spawned_script.h"

namespace sitegrab::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as on the request line
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // The first header of that name (any case), or "" when absent.
    std::string header(const std::string& name) const;
};

class FixtureServer {
  public:
    struct Options {
        std::string root;     // the folder served for paths outside /__/; empty serves none
        std::string tlsCert;  // with tlsKey: HTTPS with this PEM certificate (make_test_certs.sh)
        std::string tlsKey;
        // The loopback address listened on: 127.0.0.2 and up stand for other hosts.
        std::string host = "127.0.0.1";
        // "etag", "mtime" or "etag,mtime": the root's files carry those validators, and a
        // conditional request that names the file as it is gets a 304. Empty: none.
        std::string validators = {};
    };

    // root: the folder served for paths outside /__/; empty serves none.
    explicit FixtureServer(std::string root = {});
    explicit FixtureServer(Options options);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    // "HOST:PORT" (127.0.0.1 unless Options::host says otherwise)
    std::string hostPort() const;
    // "http://127.0.0.1:PORT" + path, "https://..." when serving TLS
    std::string url(const std::string& path = "/") const;

    // Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;
    // The target of every request received so far, in order.
    std::vector<std::string> targets() const;
    void clearRequests();

  private:
    std::string logPath_;
    std::optional<SpawnedScript> script_;
    int port_ = 0;
    std::string host_;
    std::string scheme_ = "http";
};

}  // namespace sitegrab::testing
