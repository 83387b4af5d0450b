#pragma once

// Starts tests/support/fixture_server.py on 127.0.0.1 and a free port for the life of the object.

#include <string>
#include <utility>
#include <vector>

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
    // root: the folder served for paths outside /__/; empty serves none.
    explicit FixtureServer(std::string root = {});
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:PORT"
    std::string hostPort() const;
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path = "/") const;

    // Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;
    // The target of every request received so far, in order.
    std::vector<std::string> targets() const;
    void clearRequests();

  private:
    std::string logPath_;
    int pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

}  // namespace sitegrab::testing
