// The pipe's framing and routing: messages cut at NULs however the bytes arrive, replies to the
// inbox of their command, events to their session's, and every waiter woken when the browser's
// side ends.

#include "render/devtools_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace sitegrab::render {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Feeds the stream in chunks of piece bytes, the last one shorter if need be, and returns the
// complete messages. piece must not be 0, or the loop would not advance. Each message is copied
// because the callback gets just a view of it.
std::vector<std::string> splitInPieces(std::string_view stream, std::size_t piece,
                                       std::size_t bound = 1 << 20) {
    MessageSplitter splitter(bound);
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        splitter.feed(stream.substr(at, piece),
                      [&](std::string_view m) { messages.emplace_back(m); });
    }
    return messages;
}

TEST(MessageSplitter, CutsAtEachNulWhateverThePieces) {
    using namespace std::string_literals;
    // The s suffix keeps the NULs inside the string; a plain literal would end at the first one.
    // The two NULs in a row enclose an empty message, and the tail is held back because nothing
    // ends it.
    const std::string stream = "{\"id\":1}\0\0{\"a\":\"x\"}\0tail-without-end"s;
    const std::vector<std::string> expected = {"{\"id\":1}", "", "{\"a\":\"x\"}"};
    // From one byte at a time to 64, more than the stream's 36, so cuts fall inside messages,
    // beside the NULs and nowhere at all.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
        EXPECT_EQ(splitInPieces(stream, piece), expected) << "pieces of " << piece;
    }
}

TEST(MessageSplitter, AMessagePastTheBoundBreaksTheStream) {
    using namespace std::string_literals;
    MessageSplitter splitter(8);
    std::vector<std::string> got;
    const auto keep = [&](std::string_view m) { got.emplace_back(m); };
    // Eight bytes are just within the bound, as the closing NUL is not counted.
    EXPECT_TRUE(splitter.feed("12345678\0"s, keep));
    EXPECT_TRUE(splitter.feed("12345"s, keep));
    // The five bytes held from the last call and these four make nine, one too many. The "ok"
    // behind them is not delivered either, and the splitter goes on refusing whatever follows.
    EXPECT_FALSE(splitter.feed("6789\0ok\0"s, keep));
    EXPECT_FALSE(splitter.feed("ok\0"s, keep));
    EXPECT_EQ(got, std::vector<std::string>{"12345678"});
    // The bytes held for the broken message are dropped, not kept.
    EXPECT_EQ(splitter.pending(), 0u);

    // The bound holds for a message that arrives whole in one piece too.
    MessageSplitter whole(8);
    got.clear();
    EXPECT_FALSE(whole.feed("123456789\0ok\0"s, keep));
    EXPECT_TRUE(got.empty());
}

TEST(DecodeMessage, ReadsRepliesEventsAndRefusesTheRest) {
    const Message reply = decodeMessage(R"({"id":7,"result":{"x":1},"sessionId":"S"})");
    EXPECT_EQ(reply.kind, Message::Kind::Reply);
    EXPECT_EQ(reply.id, 7);
    EXPECT_EQ(reply.sessionId, "S");
    EXPECT_EQ(reply.body["x"], 1);
    // A command that failed still counts as a reply, so its caller is woken, with the text taken
    // from error.message.
    const Message error =
        decodeMessage(R"({"id":8,"error":{"code":-32000,"message":"No target"}})");
    EXPECT_EQ(error.kind, Message::Kind::Reply);
    EXPECT_EQ(error.error, "No target");
    const Message event = decodeMessage(R"({"method":"Page.loadEventFired","params":{"t":1}})");
    EXPECT_EQ(event.kind, Message::Kind::Event);
    EXPECT_EQ(event.method, "Page.loadEventFired");
    // An event without a sessionId reads as the empty session.
    EXPECT_EQ(event.sessionId, "");
    // Text that is not JSON, is cut short or is no object, and fields of the wrong type, including
    // a fractional id. All come back as Broken, so the caller needs to check one value.
    for (const char* broken : {"", "nul", "[1]", R"({"id":"7"})", R"({"id":1.5})",
                               R"({"sessionId":3,"id":1})", R"({"method":5})", "{\"id\":1"}) {
        EXPECT_EQ(decodeMessage(broken).kind, Message::Kind::Broken) << broken;
    }
}

// A browser stand-in on the other ends of a socket pair and a pipe.
struct FakeBrowser {
    int commands[2] = {-1, -1};  // [0] ours to write, [1] the browser's to read
    int replies[2] = {-1, -1};   // [0] ours to read, [1] the browser's to write
    FakeBrowser() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, commands), 0);
        EXPECT_EQ(::pipe(replies), 0);
    }
    ~FakeBrowser() {
        // die() sets its end to -1, so that a closed number, which may belong to another file by
        // then, is not closed again here.
        for (int fd : {commands[0], commands[1], replies[0], replies[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Returns void because ASSERT_EQ leaves the function with a plain return.
    void say(std::string_view text) {
        std::string framed(text);
        framed += '\0';
        ASSERT_EQ(::write(replies[1], framed.data(), framed.size()),
                  static_cast<ssize_t>(framed.size()));
    }
    // Reads byte by byte so as not to take the start of a following command. It waits until a NUL
    // or the end of the stream arrives.
    std::string heard() {
        std::string got;
        char c;
        while (::read(commands[1], &c, 1) == 1 && c != '\0') got += c;
        return got;
    }
    // Closing the writing end gives the reader an end of stream, as the death of a real browser
    // would.
    void die() {
        ::close(replies[1]);
        replies[1] = -1;
    }
};

TEST(DevToolsPipe, RoutesRepliesAndSessionEventsAndWakesAllWhenTheBrowserEnds) {
    FakeBrowser browser;
    DevToolsPipe pipe(browser.commands[0], browser.replies[0], milliseconds(2000));
    auto tab = std::make_shared<Inbox>();
    // Done before the browser says anything, so that S1's event finds an inbox.
    pipe.listen("S1", tab);
    const std::int64_t id = pipe.send("Page.enable", nlohmann::json::object(), "S1", tab);
    ASSERT_NE(id, 0);
    const auto command = nlohmann::json::parse(browser.heard());
    EXPECT_EQ(command["id"], id);
    EXPECT_EQ(command["method"], "Page.enable");
    EXPECT_EQ(command["sessionId"], "S1");

    browser.say(R"({"method":"Page.loadEventFired","params":{},"sessionId":"S2"})");  // nobody's
    browser.say(R"({"method":"Page.loadEventFired","params":{},"sessionId":"S1"})");
    browser.say(R"({"id":)" + std::to_string(id) + R"(,"result":{},"sessionId":"S1"})");
    const auto deadline = Clock::now() + milliseconds(5000);
    // The S2 event was sent first but has no listener, so it must not appear here. The event and
    // the reply then arrive in the order they were sent, though one is routed by session and the
    // other by id.
    const auto first = tab->pop(deadline);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->method, "Page.loadEventFired");
    const auto second = tab->pop(deadline);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, Message::Kind::Reply);
    EXPECT_EQ(second->id, id);

    // A call whose answer never comes ends at its bound; the browser's end wakes every waiter.
    std::thread waiter(
        [&] { EXPECT_FALSE(pipe.call("Browser.getVersion", {}, "", milliseconds(20000))); });
    EXPECT_FALSE(pipe.call("Browser.getVersion", {}, "", milliseconds(50)));
    browser.die();
    // The deadline is 20 s away, so an early empty result comes from the closed inbox and not from
    // the time running out.
    EXPECT_FALSE(tab->pop(Clock::now() + milliseconds(20000)));
    EXPECT_TRUE(tab->closed());
    waiter.join();
    EXPECT_TRUE(pipe.closed());
    // 0 is never a command's id; it tells the caller that nothing was sent and no reply will come.
    EXPECT_EQ(pipe.send("Page.enable", {}, "S1", tab), 0);
}

}  // namespace
}  // namespace sitegrab::render
