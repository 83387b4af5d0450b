/*
 * Exchanges NUL-ended JSON messages with a browser and hands each answer to whoever waits for it.
 * A sender registers an inbox under a fresh id, writes the command and waits on the inbox; the
 * reader thread splits the reply stream, decodes each message and finds the inbox by id or
 * session. routeMutex_ guards the lookup maps, the id counter and the closed flag, while
 * writeMutex_ keeps commands whole. When either side fails, breakOff closes the registered
 * inboxes, so their waiters wake before the deadline.
 */
#include "render/devtools_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sitegrab::render {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Far above any document a page holds, far below what would hurt the program.
constexpr std::size_t kMaxMessage = std::size_t{512} << 20;

}  // namespace

// The message stays Broken until an id or a method proves its form, so a return before that hands
// back a Broken one, which route drops. The id is looked at first: a message with both is a Reply.
Message decodeMessage(std::string_view text) {
    Message message;
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return message;
    if (const auto session = value.find("sessionId"); session != value.end()) {
        if (!session->is_string()) return message;
        message.sessionId = session->get<std::string>();
    }
    if (const auto id = value.find("id"); id != value.end()) {
        if (!id->is_number_integer()) return message;
        message.kind = Message::Kind::Reply;
        message.id = id->get<std::int64_t>();
        // An error wins over a result. One without a string message, such as "error":5, still
        // yields the text "error".
        if (const auto error = value.find("error"); error != value.end()) {
            const auto text = error->is_object() ? error->find("message") : error->end();
            message.error = text != error->end() && text->is_string() ? text->get<std::string>()
                                                                      : std::string("error");
        } else if (const auto result = value.find("result");
                   result != value.end() && result->is_object()) {
            message.body = std::move(*result);
        }
        if (!message.body.is_object()) message.body = json::object();
        return message;
    }
    if (const auto method = value.find("method"); method != value.end() && method->is_string()) {
        message.kind = Message::Kind::Event;
        message.method = method->get<std::string>();
        if (const auto params = value.find("params");
            params != value.end() && params->is_object()) {
            message.body = std::move(*params);
        } else {
            message.body = json::object();
        }
    }
    return message;
}

void Inbox::push(Message message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        messages_.push_back(std::move(message));
    }
    ready_.notify_one();
}

std::optional<Message> Inbox::pop(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake-up, so an earlier push is not
    // missed. A queued message is returned even when the deadline has passed.
    ready_.wait_until(lock, deadline, [&] { return closed_ || !messages_.empty(); });
    if (messages_.empty()) return std::nullopt;
    Message message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

void Inbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        messages_.clear();
    }
    ready_.notify_all();
}

bool Inbox::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

DevToolsPipe::DevToolsPipe(int commandFd, int replyFd, std::chrono::milliseconds writeBound)
    : commandFd_(commandFd), replyFd_(replyFd), writeBound_(writeBound) {
    reader_ = std::thread([this] { readLoop(); });
}

DevToolsPipe::~DevToolsPipe() {
    breakOff();
    if (reader_.joinable()) reader_.join();
}

bool DevToolsPipe::writeAll(std::string_view bytes) {
    const auto deadline = Clock::now() + writeBound_;
    while (!bytes.empty()) {
        // commandFd_ must be a socket, as send works on nothing else. MSG_DONTWAIT turns a full
        // buffer into EAGAIN instead of blocking past the deadline, and MSG_NOSIGNAL keeps a
        // closed peer from raising SIGPIPE.
        const ssize_t sent =
            ::send(commandFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || closed()) return false;
            // Sleeps in slices of at most 100 ms so that closed() is looked at between them: with
            // 250 ms left, about 100, 100 and 50. The next send shows whether there is room.
            pollfd ready{commandFd_, POLLOUT, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            continue;
        }
        return false;
    }
    return true;
}

std::int64_t DevToolsPipe::send(std::string_view method, const json& params,
                                std::string_view sessionId, const std::shared_ptr<Inbox>& replies,
                                std::string_view rawParams) {
    std::int64_t id = 0;
    {
        // The inbox is registered before the first byte is written, because the reader thread can
        // receive the reply before this call returns. The lock is let go before the write, since
        // writeAll takes it again through closed().
        std::lock_guard lock(routeMutex_);
        if (closed_) return 0;
        id = nextId_++;
        if (replies) waiting_.emplace(id, replies);
    }
    std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":" + json(method).dump();
    if (!sessionId.empty()) text += ",\"sessionId\":" + json(sessionId).dump();
    text += ",\"params\":";
    if (!rawParams.empty()) {
        text.reserve(text.size() + rawParams.size() + 2);
        text.append(rawParams);
    } else {
        text += params.is_null() ? std::string("{}") : params.dump();
    }
    text += '}';
    text += '\0';
    bool written;
    {
        // Held for the whole message, so two threads' commands cannot mix. Ids may reach the
        // browser out of order, as they are handed out under the other lock.
        std::lock_guard lock(writeMutex_);
        written = writeAll(text);
    }
    if (!written) {
        // A browser that stopped reading is as good as gone: whoever owns it ends it.
        breakOff();
        return 0;
    }
    return id;
}

std::optional<Message> DevToolsPipe::call(std::string_view method, const json& params,
                                          std::string_view sessionId,
                                          std::chrono::milliseconds timeout) {
    auto inbox = std::make_shared<Inbox>();
    const std::int64_t id = send(method, params, sessionId, inbox);
    if (id == 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    while (auto message = inbox->pop(deadline)) {
        if (message->kind == Message::Kind::Reply && message->id == id) return message;
    }
    // Without this a timed-out command would leave its entry behind; a reply that comes later
    // finds none and is dropped.
    std::lock_guard lock(routeMutex_);
    waiting_.erase(id);
    return std::nullopt;
}

void DevToolsPipe::listen(const std::string& sessionId, const std::shared_ptr<Inbox>& events) {
    bool late;
    {
        // Tested and registered under one lock: an inbox added after breakOff had emptied the map
        // would miss its close.
        std::lock_guard lock(routeMutex_);
        late = closed_;
        if (!late) sessions_[sessionId] = events;
    }
    if (late) events->close();
}

void DevToolsPipe::forget(const std::string& sessionId) {
    std::lock_guard lock(routeMutex_);
    sessions_.erase(sessionId);
}

bool DevToolsPipe::closed() const {
    std::lock_guard lock(routeMutex_);
    return closed_;
}

void DevToolsPipe::breakOff() {
    std::map<std::int64_t, std::shared_ptr<Inbox>> waiting;
    std::map<std::string, std::shared_ptr<Inbox>, std::less<>> sessions;
    {
        // The flag and the swaps go together, so nothing can register afterwards. The inboxes are
        // closed outside the lock, and a second call finds both maps empty.
        std::lock_guard lock(routeMutex_);
        closed_ = true;
        waiting.swap(waiting_);
        sessions.swap(sessions_);
    }
    for (auto& [id, inbox] : waiting) inbox->close();
    for (auto& [id, inbox] : sessions) inbox->close();
}

void DevToolsPipe::route(std::string_view text) {
    Message message = decodeMessage(text);
    std::shared_ptr<Inbox> to;
    {
        std::lock_guard lock(routeMutex_);
        if (message.kind == Message::Kind::Reply) {
            const auto found = waiting_.find(message.id);
            if (found == waiting_.end()) return;
            // A command gets one reply, so its entry goes; a session's entry stays for its next
            // events.
            to = std::move(found->second);
            waiting_.erase(found);
        } else if (message.kind == Message::Kind::Event) {
            const auto found = sessions_.find(message.sessionId);
            if (found == sessions_.end()) return;
            to = found->second;
        } else {
            return;
        }
    }
    to->push(std::move(message));
}

void DevToolsPipe::readLoop() {
    MessageSplitter splitter(kMaxMessage);
    std::string buffer(std::size_t{1} << 16, '\0');
    for (;;) {
        const ssize_t got = ::read(replyFd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // The view given to route holds only during the call, so decodeMessage copies what it
        // keeps.
        if (!splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                           [&](std::string_view text) { route(text); })) {
            break;
        }
    }
    breakOff();
}

}  // namespace sitegrab::render
