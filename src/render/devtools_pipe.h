#pragma once

// The DevTools protocol over --remote-debugging-pipe: JSON messages, each ended by a NUL byte.
// Commands carry ids; a reply goes to the inbox its command named, an event to the inbox of its
// session. One reader thread reads the browser's side; any thread may send.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sitegrab::render {

// Cuts a byte stream into the messages between NULs. A message longer than the bound breaks the
// stream: the browser never sends one (a page's whole document is far below it).
class MessageSplitter {
  public:
    explicit MessageSplitter(std::size_t maxMessage) : max_(maxMessage) {}

    // Calls onMessage(std::string_view) for each message that data completes; false once a
    // message has passed the bound (nothing more is given then).
    template <typename OnMessage>
    bool feed(std::string_view data, OnMessage&& onMessage) {
        if (broken_) return false;
        while (!data.empty()) {
            const std::size_t end = data.find('\0');
            if (end == std::string_view::npos) {
                if (partial_.size() + data.size() > max_) return breakOff();
                partial_.append(data);
                return true;
            }
            if (partial_.empty()) {
                if (end > max_) return breakOff();
                onMessage(data.substr(0, end));
            } else {
                if (partial_.size() + end > max_) return breakOff();
                partial_.append(data.substr(0, end));
                onMessage(std::string_view(partial_));
                partial_.clear();
            }
            data.remove_prefix(end + 1);
        }
        return true;
    }
    std::size_t pending() const { return partial_.size(); }

  private:
    bool breakOff() {
        broken_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
        return false;
    }
    std::size_t max_;
    std::string partial_;
    bool broken_ = false;
};

struct Message {
    enum class Kind { Reply, Event, Broken, Stop };
    Kind kind = Kind::Broken;
    std::int64_t id = 0;    // Reply
    std::string method;     // Event
    std::string sessionId;  // "" for the browser's own session
    nlohmann::json body;    // a reply's result or an event's params (an object, maybe empty)
    std::string error;      // a reply that failed: the browser's message
};

// Reads one message; Kind::Broken when it is not JSON of either form.
Message decodeMessage(std::string_view text);

// What one waiter receives: replies to its commands and its sessions' events, in order.
class Inbox {
  public:
    void push(Message message);
    // The next message, or nothing at the deadline or once the inbox is closed and empty.
    std::optional<Message> pop(std::chrono::steady_clock::time_point deadline);
    // Ends every wait at once; a closed inbox takes nothing more.
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
    bool closed_ = false;
};

class DevToolsPipe {
  public:
    // Takes neither fd; the reader thread runs until the reply side ends (the browser's end).
    DevToolsPipe(int commandFd, int replyFd, std::chrono::milliseconds writeBound);
    ~DevToolsPipe();  // the reply side must end first (end the browser), then this joins the reader

    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Sends a command whose reply goes to replies; rawParams, when given, is the params object
    // already written as JSON (a body too large to go through a json value). 0 when the pipe is
    // closed or the browser did not take the message within the write bound.
    std::int64_t send(std::string_view method, const nlohmann::json& params,
                      std::string_view sessionId, const std::shared_ptr<Inbox>& replies,
                      std::string_view rawParams = {});
    // The reply to one command, waited for up to timeout; nothing when it did not come.
    std::optional<Message> call(std::string_view method, const nlohmann::json& params,
                                std::string_view sessionId, std::chrono::milliseconds timeout);

    // The session's events go to events from now on.
    void listen(const std::string& sessionId, const std::shared_ptr<Inbox>& events);
    void forget(const std::string& sessionId);

    // Closed: the browser's side ended, or break_() was called; every inbox is closed with it.
    bool closed() const;
    void breakOff();

  private:
    void readLoop();
    void route(std::string_view text);
    bool writeAll(std::string_view bytes);

    int commandFd_;
    int replyFd_;
    std::chrono::milliseconds writeBound_;
    std::mutex writeMutex_;
    mutable std::mutex routeMutex_;
    std::int64_t nextId_ = 1;
    bool closed_ = false;
    std::map<std::int64_t, std::shared_ptr<Inbox>> waiting_;
    std::map<std::string, std::shared_ptr<Inbox>, std::less<>> sessions_;
    std::thread reader_;
};

}  // namespace sitegrab::render
