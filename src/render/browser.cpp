/*
 * Renders web pages in a Chromium driven over the DevTools pipe, with each paused request answered
 * by the caller's Answerer or refused. A render takes a tab from a pool, navigates it, pumps the
 * tab's inbox until the load, scrolls and waits for quiet, reads the document back as HTML and
 * hands the tab back. Background threads blank used tabs and make new ones, so a render often
 * finds one ready. A crash throws the browser away and the render is tried once more in a new one.
 * mutex_ guards the browser, spareMutex_ the pool and its counts, tabsMutex_ the inboxes of
 * running renders; no function here takes one while holding another.
 */
#include "render/browser.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "render/chromium_browser.h"

namespace sitegrab::render {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// A tab this long without a message asks the browser whether it still answers.
constexpr milliseconds kIdlePing{1000};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends to out instead of returning a string, so a body can be encoded straight into a command
// being built. The reserve is exact: four characters for each three bytes begun, so 4 bytes give
// (4 + 2) / 3 * 4 = 8.
void appendBase64(std::string& out, std::string_view in) {
    out.reserve(out.size() + (in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One byte left over gives two characters and two pads. "M" is 77: 77 << 16 shifted right by
    // 18 is 19, "T", and by 12, masked, is 16, "Q", so the output is "TQ==".
    if (i + 1 == in.size()) {
        const unsigned v = byte(i) << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        // Two bytes left over fill 16 bits, so three characters and one pad: "Ma" becomes "TWE=".
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
}

// Reads what the browser sent as base64; stops at the first character that is not of it.
void appendFromBase64(std::string& out, std::string_view in) {
    // Old bits are shifted out at the top of the unsigned and do no harm, as no more than the
    // lowest 12 are still wanted.
    unsigned bits = 0;
    int count = 0;
    for (const char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else
            break;
        // Each character brings 6 bits, and a byte is written once 8 are waiting. For "TWFu", T is
        // 19 and W is 22: 19 * 64 + 22 = 1238 with count 12, so count drops to 4 and 1238 >> 4 =
        // 77, "M", is written. Bits left at the end, as before padding, are dropped.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
}

// Lowers A to Z in text but not in prefix, so the prefix has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool isWebAddress(std::string_view url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

// A missing key, a value of another type and an object that is not one all give an empty string,
// so callers can't tell these from a value that was sent empty. That lets message bodies of an
// unexpected shape be read without exceptions.
std::string stringAt(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The icon the browser itself fetches for a tab's title bar (with an image Accept, typed Other,
// where a page's own image is typed Image). No page asked for it, and whether it comes before the
// render ends is a matter of timing; a page's <link rel=icon> is in its document for the caller.
bool isBrowsersOwnIcon(const PageRequest& request) {
    if (request.resourceType != "Other") return false;
    for (const HeaderLine& line : request.headers) {
        // The length test together with the prefix test makes this an exact match, so
        // Accept-Encoding or Accept-Language is passed over. The first Accept header decides.
        if (line.name.size() == 6 && startsWithNoCase(line.name, "accept")) {
            return startsWithNoCase(line.value, "image/");
        }
    }
    return false;
}

PageRequest pageRequestFrom(const json& params, const std::string& mainFrame) {
    PageRequest request;
    const json empty = json::object();
    const auto found = params.find("request");
    // r refers either into params or to the local empty object, so each lookup below works when
    // the event carries no request.
    const json& r = found != params.end() && found->is_object() ? *found : empty;
    request.url = stringAt(r, "url");
    if (const auto fragment = r.find("urlFragment"); fragment != r.end() && fragment->is_string()) {
        // DevTools sends the fragment apart from the URL; it is joined again so that the answerer
        // sees the whole address.
        request.url += fragment->get<std::string>();
    }
    request.method = stringAt(r, "method");
    if (const auto headers = r.find("headers"); headers != r.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
            if (value.is_string()) request.headers.push_back({name, value.get<std::string>()});
        }
    }
    // The entries carry the body as base64 pieces, each decoded on its own and appended in order,
    // so binary bytes survive. The plain postData text is read where there is no entries array.
    if (const auto entries = r.find("postDataEntries"); entries != r.end() && entries->is_array()) {
        for (const json& entry : *entries) {
            if (entry.is_object()) appendFromBase64(request.postData, stringAt(entry, "bytes"));
        }
    } else {
        request.postData = stringAt(r, "postData");
    }
    request.resourceType = stringAt(params, "resourceType");
    // A frame's document is typed Document too, so the frame id has to match as well. This flag
    // decides whether a refusal fails the whole render or just one request.
    request.isPageItself =
        request.resourceType == "Document" && stringAt(params, "frameId") == mainFrame;
    return request;
}

// One page in one tab: the events of its session, the answers, the waits.
class TabRun {
  public:
    TabRun(DevToolsPipe& pipe, std::shared_ptr<Inbox> inbox, std::string sessionId,
           std::string mainFrame, const Answerer& answer, const RenderSettings& settings,
           Clock::time_point deadline, const std::atomic<std::uint64_t>& stopEpoch,
           milliseconds answerBound)
        : pipe_(pipe),
          inbox_(std::move(inbox)),
          session_(std::move(sessionId)),
          mainFrame_(std::move(mainFrame)),
          answer_(answer),
          settings_(settings),
          deadline_(deadline),
          stopEpoch_(stopEpoch),
          startEpoch_(stopEpoch.load()),
          answerBound_(answerBound) {}

    // How the render ended; None while it goes on. Crashed makes render() try once more in a new
    // browser. Failed is the page's own failure and leaves the tab fit for reuse, while after
    // Stopped or TimedOut the tab is closed.
    enum class End { None, Crashed, Stopped, TimedOut, Failed };

    // Sends a command on the tab's session; its reply comes through the inbox.
    std::int64_t send(std::string_view method, const json& params) {
        // An id of 0 means the pipe did not take the command. That counts as a crash here, so
        // await() with that id returns at once instead of waiting for a reply that can't come.
        const std::int64_t id = pipe_.send(method, params, session_, inbox_);
        if (id == 0) end_ = End::Crashed;
        return id;
    }
    // Handles what comes until the reply to id; nothing when the render ended first.
    std::optional<Message> await(std::int64_t id, Clock::time_point until) {
        // Events are handled while the reply is awaited. This matters for the scroll script: the
        // requests it wakes are paused until answered, and the page may not get on without them.
        // Running out of time here marks the render TimedOut, which pumpUntil() does not do.
        while (end_ == End::None && id != 0) {
            auto message = next(until);
            if (!message) {
                if (end_ == End::None) end_ = End::TimedOut;
                return std::nullopt;
            }
            if (message->kind == Message::Kind::Reply && message->id == id) return message;
            handle(*message);
        }
        return std::nullopt;
    }
    // Handles what comes until until or a condition the caller checks through done.
    template <typename Done>
    bool pumpUntil(Done&& done, Clock::time_point until) {
        // done is looked at before each message, so a condition that already holds returns without
        // waiting. At until the result is whatever done says then and end() stays None, so the
        // caller has to tell a plain timeout from an ended render.
        while (end_ == End::None && !done()) {
            auto message = next(until);
            if (!message) return end_ == End::None && done();
            handle(*message);
        }
        return end_ == End::None;
    }
    // No request for window; false when the cap (or something else) came first.
    bool waitQuiet(milliseconds window) {
        for (;;) {
            if (end_ != End::None) return false;
            // Worked out anew after each message, as handling one may move lastActivity_. With a
            // window of 500 ms, a request at 300 ms moves the end of the quiet to 800 ms. The
            // later of the two times counts, so a recent scroll holds the quiet open even when the
            // last request is long past.
            const auto quietAt = std::max(lastActivity_ + window, settledAt_);
            const auto now = Clock::now();
            if (now >= quietAt) return true;
            if (now >= deadline_) {
                end_ = End::TimedOut;
                return false;
            }
            // Waits no longer than the nearer of the two ends; the loop then decides which one was
            // reached. Messages that are no activity, such as replies, are handled without
            // starting the quiet over.
            auto message = next(std::min(quietAt, deadline_));
            if (message) handle(*message);
        }
    }

    bool loaded() const { return loaded_; }
    End end() const { return end_; }
    const std::string& failure() const { return failure_; }
    bool pageRefused() const { return pageRefused_; }
    // Has to be set before the pump runs, since handle() knows the navigation's reply by this id
    // and reads its error from it.
    void navigation(std::int64_t id) { navigateId_ = id; }
    // A scroll: what it wakes asks within a frame or a throttled handler's delay, so no quiet
    // ends before settle from now; a request it wakes starts the quiet over.
    void scrolled(milliseconds settle) { settledAt_ = Clock::now() + settle; }

  private:
    // The next message before until; nothing at until or once the render has ended. While nothing
    // comes, the browser itself is asked now and then whether it still answers: a page may be
    // silent, the browser may not.
    std::optional<Message> next(Clock::time_point until) {
        // The extra five seconds leave room for reading the document after a page that used up
        // nearly its whole cap. With a cap of 30 s, no wait in this tab goes on past 35 s from the
        // start.
        until = std::min(until, deadline_ + milliseconds(5000));
        for (;;) {
            if (stopped()) return std::nullopt;
            const auto now = Clock::now();
            // Measured from when the ping was sent, not from the last message. With a bound of 10
            // s and a last message at 0 s, the ping goes out at about 1 s and the browser is given
            // up at about 11 s.
            if (pingId_ != 0 && now >= pingSentAt_ + answerBound_) {
                end_ = End::Crashed;
                return std::nullopt;
            }
            if (pingId_ == 0 && now >= lastMessageAt_ + kIdlePing) {
                // Sent without a session, so the browser answers and not the page: a script that
                // keeps its page busy does not look like a dead browser. The reply still comes to
                // this tab's inbox.
                pingId_ = pipe_.send("Browser.getVersion", json::object(), "", inbox_);
                pingSentAt_ = now;
                if (pingId_ == 0) {
                    end_ = End::Crashed;
                    return std::nullopt;
                }
            }
            if (now >= until) return std::nullopt;
            // Sleeps until the first moment at which one of the checks above could change: the
            // caller's limit, the ping's bound, or the time for the next ping.
            auto wake = std::min(
                until, pingId_ != 0 ? pingSentAt_ + answerBound_ : lastMessageAt_ + kIdlePing);
            // A stop asked through carryOn is noticed within this.
            if (settings_.carryOn) wake = std::min(wake, now + milliseconds(50));
            auto message = inbox_->pop(wake);
            if (!message) {
                // An empty pop is either a closed pipe, which ends the render, or just the wake
                // time, after which the checks run again.
                if (inbox_->closed()) {
                    end_ = End::Crashed;
                    return std::nullopt;
                }
                continue;
            }
            lastMessageAt_ = Clock::now();
            if (message->kind == Message::Kind::Stop) {
                end_ = End::Stopped;
                return std::nullopt;
            }
            // The ping's reply is taken out here so that callers don't see it. It has already
            // renewed lastMessageAt_, so the next ping is a full idle second away. Other messages
            // leave the ping open: its own reply has to come.
            if (message->kind == Message::Kind::Reply && pingId_ != 0 && message->id == pingId_) {
                pingId_ = 0;
                continue;
            }
            return message;
        }
    }

    bool stopped() {
        // Once Stopped, it stays so without asking carryOn again.
        if (end_ == End::Stopped) return true;
        if (stopEpoch_.load() != startEpoch_ || (settings_.carryOn && !settings_.carryOn())) {
            end_ = End::Stopped;
            return true;
        }
        return false;
    }

    void handle(const Message& message) {
        if (message.kind == Message::Kind::Reply) {
            // The navigation's reply tells whether the page could be fetched at all; success is
            // not the end of the wait, since the load event is what sets loaded_. A page refused
            // by answerPaused() also comes back as a network error here, and pageRefused_ turns
            // that into "page refused".
            if (message.id == navigateId_) {
                navigateId_ = 0;
                if (!message.error.empty()) {
                    fail(message.error);
                } else if (const std::string error = stringAt(message.body, "errorText");
                           !error.empty()) {
                    fail(pageRefused_ ? std::string("page refused") : error);
                }
                return;
            }
            // A fulfilment the browser would not take (a header it refuses): the request fails.
            if (const auto found = fulfilling_.find(message.id); found != fulfilling_.end()) {
                if (!message.error.empty()) {
                    pipe_.send("Fetch.failRequest",
                               {{"requestId", found->second}, {"errorReason", "Failed"}}, session_,
                               nullptr);
                }
                // Erased whether the browser took the answer or not: each fulfilment has one
                // reply, and the map holds those still open.
                fulfilling_.erase(found);
            }
            return;
        }
        // Stop messages are used up in next(), so past the replies there are events to deal with
        // here.
        if (message.kind != Message::Kind::Event) return;
        if (message.method == "Fetch.requestPaused") {
            answerPaused(message.body);
        } else if (message.method == "Page.loadEventFired" && pageAsked_) {
            // Only the page's own load: a late one of the tab's about:blank comes before it asks.
            loaded_ = true;
            // The load counts as activity, so the quiet wait after it lasts at least its full
            // window from this moment.
            lastActivity_ = Clock::now();
        } else if (message.method == "Inspector.targetCrashed" ||
                   message.method == "Inspector.detached") {
            end_ = End::Crashed;
        }
    }

    void fail(std::string text) {
        // The first end stands: a crash or a stop already noted is not turned into a page failure.
        if (end_ == End::None) {
            end_ = End::Failed;
            failure_ = std::move(text);
        }
    }

    void answerPaused(const json& params) {
        const std::string requestId = stringAt(params, "requestId");
        PageRequest request = pageRequestFrom(params, mainFrame_);
        // Set before any answer or refusal, since it opens the gate below for the page's other
        // requests and lets the load event count.
        if (request.isPageItself) pageAsked_ = true;
        // Before the page itself is asked, a request can only be the last page's in this tab (a
        // keepalive fetch sent as it was left, paused late): it is never this page's answerer's.
        if (isBrowsersOwnIcon(request) || (!pageAsked_ && !request.isPageItself)) {
            refuse(requestId, false);
            return;
        }
        // Requests dropped above don't reach this line, so the browser's icon or a leftover of the
        // last page can't keep the quiet from ending.
        lastActivity_ = Clock::now();
        // Local files and every other scheme are never the page's to reach.
        if (!isWebAddress(request.url)) {
            refuse(requestId, request.isPageItself);
            return;
        }
        // Called on the render's own thread: the tab's other messages wait in the inbox until it
        // returns.
        const PageAnswer answer = answer_(request);
        // Noted again because the answer may take longer than the quiet window. With a window of
        // 500 ms and an answer that took 2 s, the time before the call alone would make the page
        // look quiet just as its data arrives.
        lastActivity_ = Clock::now();
        if (answer.refused) {
            refuse(requestId, request.isPageItself);
            return;
        }
        json headers = json::array();
        for (const HeaderLine& line : answer.headers)
            headers.push_back({{"name", line.name}, {"value", line.value}});
        std::string raw = json{
            {"requestId", requestId},
            {"responseCode", answer.status},
            {"responseHeaders",
             headers}}.dump();
        // Takes off the closing brace of the dumped object so that the body can be added as one
        // more member, then closed again. For {"a":1} this leaves {"a":1 and then ,"body":"..."}
        // follows. Base64 has no character that JSON must escape, so the body goes in without
        // passing through a json value and its dump.
        raw.pop_back();
        raw += ",\"body\":\"";
        appendBase64(raw, answer.body);
        raw += "\"}";
        const std::int64_t id = pipe_.send("Fetch.fulfillRequest", nullptr, session_, inbox_, raw);
        if (id == 0) {
            end_ = End::Crashed;
            return;
        }
        // Kept until the reply, because an error there names the command's id, while failing the
        // request needs its request id.
        fulfilling_.emplace(id, requestId);
    }

    void refuse(const std::string& requestId, bool pageItself) {
        // Has to be noted before the navigation's reply is handled, or the failure would carry the
        // browser's error text instead.
        if (pageItself) pageRefused_ = true;
        pipe_.send("Fetch.failRequest",
                   {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}, session_,
                   nullptr);
    }

    DevToolsPipe& pipe_;
    std::shared_ptr<Inbox> inbox_;
    std::string session_;
    std::string mainFrame_;
    // Held by reference, like the pipe, the settings and the stop counter: they have to outlive
    // the TabRun, which lives within one renderOnce() call.
    const Answerer& answer_;
    const RenderSettings& settings_;
    Clock::time_point deadline_;
    const std::atomic<std::uint64_t>& stopEpoch_;
    // The stop counter as it stood when this run was made; stopped() compares against it, so
    // earlier stops don't end this render.
    std::uint64_t startEpoch_;
    milliseconds answerBound_;
    Clock::time_point lastMessageAt_ = Clock::now();
    // Has a meaning only while pingId_ is not 0.
    Clock::time_point pingSentAt_;
    std::int64_t pingId_ = 0;
    Clock::time_point lastActivity_ = Clock::now();
    // Starts at the clock's zero, so it has no effect on waitQuiet() until the first scroll.
    Clock::time_point settledAt_;
    std::map<std::int64_t, std::string> fulfilling_;
    std::int64_t navigateId_ = 0;
    bool loaded_ = false;
    bool pageAsked_ = false;
    bool pageRefused_ = false;
    End end_ = End::None;
    std::string failure_;
};

// Down the page a screen a frame, at most `most` steps: how many it took (0 at the end). Each step
// resolves at the next frame, whose rendering (scroll events, observers) sees that view before the
// next step moves on; a frame that never comes, as in a hidden tab, is not waited for long. All in
// one call: a round trip over the pipe a step would cost more than the frame.
std::string scrollExpression(int most) {
    // The text is a function followed by its call, with most put in as the argument. It gives a
    // promise, so the caller must ask for awaitPromise. In a window 800 high, a page of 2400 goes
    // from 0 to 800 to 1600, where 1600 + 800 is no longer below 2399: two steps. The 1 taken off
    // allows for scroll positions that are not whole pixels.
    return R"JS((async (most) => {
  // The frame's rendering (scroll events, observers) ends before a task posted in its
  // animation callbacks runs: the next step comes after it.
  const frame = () => new Promise((done) => {
    requestAnimationFrame(() => setTimeout(done, 0));
    setTimeout(done, 100);
  });
  // The load may come before the first frame: the view the page opened with is seen first.
  await frame();
  const e = document.scrollingElement || document.documentElement;
  let steps = 0;
  while (e && steps < most && window.scrollY + window.innerHeight < e.scrollHeight - 1) {
    // Instant whatever the page's scroll-behavior, so each step's view is where it says.
    const before = window.scrollY;
    window.scrollBy({top: window.innerHeight, behavior: 'instant'});
    if (window.scrollY === before) break;  // the page does not scroll
    ++steps;
    await frame();
  }
  return steps;
})()JS" + std::to_string(most) +
           ")";
}

}  // namespace

// Whole seconds are printed as an integer, others with %g, which drops trailing zeros: 30000 ms
// gives "30 s" and 1500 ms gives "1.5 s".
std::string timedOutText(milliseconds cap) {
    char number[32];
    if (cap.count() % 1000 == 0) {
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(cap.count() / 1000));
    } else {
        std::snprintf(number, sizeof number, "%g", static_cast<double>(cap.count()) / 1000.0);
    }
    return std::string("render timed out after ") + number + " s";
}

std::string documentExpression(bool keepScripts) {
    // Builds one script from pieces that fit together only in this order; the script removal must
    // come before the return. The changes are made on a copy in an inert document, so the live
    // page does not see them. The doctype is written by hand because outerHTML leaves it out: a
    // plain one becomes <!DOCTYPE html>, and one with a system id alone gets the SYSTEM keyword.
    std::string expression = R"JS((() => {
  const d = document.doctype;
  let head = '';
  if (d) {
    head = '<!DOCTYPE ' + d.name + (d.publicId ? ' PUBLIC "' + d.publicId + '"' : '') +
        (d.systemId ? (d.publicId ? '' : ' SYSTEM') + ' "' + d.systemId + '"' : '') + '>\n';
  }
  const root = document.documentElement;
  if (!root) return {html: head, url: document.URL};
  const inert = document.implementation.createHTMLDocument('');
  const copy = inert.importNode(root, true);
  // The document is handed over as UTF-8 whatever the page was served in, so its own
  // declaration must say so, or the copy opened from disk is read in the old encoding.
  copy.querySelectorAll('meta[charset]').forEach((m) => m.setAttribute('charset', 'utf-8'));
  copy.querySelectorAll('meta[http-equiv="content-type" i]')
      .forEach((m) => m.setAttribute('content', 'text/html; charset=utf-8'));
)JS";
    // Preloads go along with the scripts, since what they fetch would have no use in a page
    // without them.
    if (!keepScripts) {
        expression +=
            R"JS(  copy.querySelectorAll('script, link[rel~="modulepreload" i], link[rel~="preload" i][as="script" i]')
      .forEach((e) => e.remove());
)JS";
    }
    expression += R"JS(  return {html: head + copy.outerHTML, url: document.URL};
})())JS";
    return expression;
}

std::string Browser::findChromium() { return findOnPath({"chromium", "chromium-browser"}); }

// Gives null when the first launch fails, with the reason in error if the caller passed one. The
// half-made browser is destroyed on the way out, which its destructor copes with: there are no
// preparers and no instance yet.
std::unique_ptr<Browser> Browser::start(const BrowserOptions& options, std::string* error) {
    auto browser = std::make_unique<ChromiumBrowser>(options);
    std::string reason;
    if (!browser->launch(&reason)) {
        if (error != nullptr) *error = reason;
        return nullptr;
    }
    return browser;
}

Browser::~Browser() = default;

// Runs when the last holder lets go. Each Tab holds its instance too, so a browser that was
// replaced lives on until the tabs made in it are gone. process is null when the start itself
// failed.
ChromiumBrowser::Instance::~Instance() {
    if (process) process->kill();
    pipe.reset();     // the reader ends with the browser's side of the pipe
    process.reset();  // waits for the end, removes the user-data folder
}

ChromiumBrowser::ChromiumBrowser(BrowserOptions options) : options_(std::move(options)) {
    // When nothing is found the path stays empty, and startInstance() reports it.
    if (options_.executable.empty()) options_.executable = findChromium();
}

ChromiumBrowser::~ChromiumBrowser() {
    // Wakes the renders still waiting in their tabs, so that they end as stopped.
    closeTabs();
    {
        std::lock_guard lock(spareMutex_);
        ending_ = true;
    }
    spareWanted_.notify_all();
    spareReady_.notify_all();
    // A preparer may be waiting on a browser that hangs: the browser ends first, so its calls end.
    {
        std::lock_guard lock(mutex_);
        if (instance_) {
            instance_->process->kill();
            instance_->pipe->breakOff();
        }
    }
    // Joined with no lock held, as a preparer takes both mutex_ and spareMutex_ before it can see
    // ending_ and return.
    for (std::thread& preparer : preparers_) preparer.join();
    std::deque<Tab> spares;
    {
        std::lock_guard lock(spareMutex_);
        spares.swap(spares_);
    }
    spares.clear();
    // Moved out under the lock but released after it, so that ending the browser, which waits for
    // the process, does not happen while mutex_ is held.
    std::shared_ptr<Instance> last;
    {
        std::lock_guard lock(mutex_);
        last.swap(instance_);
    }
}

// Writes to error without checking it, so callers must pass a string. A failure after the process
// was started needs no cleanup here: dropping the instance kills it.
std::shared_ptr<ChromiumBrowser::Instance> ChromiumBrowser::startInstance(std::string* error) {
    if (options_.executable.empty()) {
        *error = "no Chromium found (chromium or chromium-browser on PATH)";
        return nullptr;
    }
    auto instance = std::make_shared<Instance>();
    instance->process = ChromiumProcess::start(options_.executable, error);
    if (!instance->process) return nullptr;
    instance->pipe = std::make_unique<DevToolsPipe>(instance->process->commandFd(),
                                                    instance->process->replyFd(), answerBound_);
    // Starting takes a while on a loaded machine; the first answer shows the pipe works.
    const auto version =
        instance->pipe->call("Browser.getVersion", json::object(), "", milliseconds(30000));
    if (!version || !version->error.empty()) {
        *error = "the browser did not answer on its pipe (" + options_.executable + ")";
        return nullptr;
    }
    instance->pipe->call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, "", answerBound_);
    withoutSandbox_ = instance->process->withoutSandbox();
    return instance;
}

bool ChromiumBrowser::launch(std::string* error) {
    auto instance = startInstance(error);
    if (!instance) return false;
    {
        std::lock_guard lock(mutex_);
        instance_ = std::move(instance);
    }
    // Started once the first browser is in place, so the threads find it at their first look.
    // There is one for each wanted tab and at least one, so all tabs can be made ready side by
    // side.
    for (int i = 0; i < std::max(1, options_.tabs); ++i) {
        preparers_.emplace_back([this] { prepareSpares(); });
    }
    return true;
}

std::shared_ptr<ChromiumBrowser::Instance> ChromiumBrowser::acquire() {
    std::shared_ptr<Instance> instance;
    {
        // Held through the whole start of a new browser: renders that come at the same time wait
        // here and then share the one just started, instead of each starting its own. processId()
        // and userDataDir() wait for it as well.
        std::lock_guard lock(mutex_);
        if (instance_ && !instance_->pipe->closed()) return instance_;
        if (instance_) {
            instance_->process->kill();
            instance_.reset();
        }
        std::string error;
        instance_ = startInstance(&error);
        if (instance_) ++restarts_;
        instance = instance_;
    }
    // Preparers are woken to make tabs in the new browser.
    spareWanted_.notify_all();
    return instance;
}

// Ends a browser that crashed or stopped answering, for its other tabs too: their renders see the
// closed pipe and go their own way to a retry. Calling it twice for one browser, as two renders
// may, does no harm, and a newer browser in instance_ is left alone.
void ChromiumBrowser::discard(const std::shared_ptr<Instance>& broken) {
    broken->process->kill();
    broken->pipe->breakOff();
    {
        std::lock_guard lock(mutex_);
        if (instance_ == broken) instance_.reset();
    }
    // Collects the dead tabs so that they are let go when the function ends, after spareMutex_ is
    // free again.
    std::deque<Tab> dead;
    {
        std::lock_guard lock(spareMutex_);
        for (auto it = spares_.begin(); it != spares_.end();) {
            if (it->instance == broken) {
                dead.push_back(std::move(*it));
                it = spares_.erase(it);
            } else {
                ++it;
            }
        }
    }
    spareWanted_.notify_all();
    spareReady_.notify_all();
}

// Makes a tab in steps that build on each other: create the target, attach for a session, listen
// on it, then enable Fetch and Page. The inbox has to listen before the two enables are sent,
// because their replies are awaited through it. A failure at any step hands what exists so far to
// closeTab().
bool ChromiumBrowser::prepareTab(const std::shared_ptr<Instance>& instance, Tab* tab) {
    DevToolsPipe& pipe = *instance->pipe;
    const milliseconds bound = answerBound_.load();
    tab->instance = instance;
    const auto target =
        pipe.call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "", bound);
    if (!target || !target->error.empty()) {
        closeTab(*tab);
        return false;
    }
    tab->targetId = stringAt(target->body, "targetId");
    const auto attached = pipe.call("Target.attachToTarget",
                                    {{"targetId", tab->targetId}, {"flatten", true}}, "", bound);
    if (!attached || !attached->error.empty()) {
        closeTab(*tab);
        return false;
    }
    tab->sessionId = stringAt(attached->body, "sessionId");
    tab->inbox = std::make_shared<Inbox>();
    pipe.listen(tab->sessionId, tab->inbox);
    // Every request waits for an answer at the Request stage: nothing reaches the network.
    const json patterns = json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}});
    const std::int64_t fetchOn =
        pipe.send("Fetch.enable", {{"patterns", patterns}}, tab->sessionId, tab->inbox);
    const std::int64_t pageOn =
        pipe.send("Page.enable", json::object(), tab->sessionId, tab->inbox);
    const auto deadline = Clock::now() + bound;
    int enabled = 0;
    // The two replies may come in either order and share one deadline. Events that arrive in
    // between, such as those of about:blank, are dropped.
    while (fetchOn != 0 && pageOn != 0 && enabled < 2) {
        const auto message = tab->inbox->pop(deadline);
        if (!message) break;
        if (message->kind != Message::Kind::Reply) continue;
        if (message->id == fetchOn || message->id == pageOn) {
            if (!message->error.empty()) break;
            ++enabled;
        }
    }
    if (enabled < 2) {
        closeTab(*tab);
        return false;
    }
    return true;
}

void ChromiumBrowser::closeTab(const Tab& tab) {
    DevToolsPipe& pipe = *tab.instance->pipe;
    // Both ids are checked because prepareTab() also calls this for tabs that got only part of the
    // way.
    if (!tab.sessionId.empty()) pipe.forget(tab.sessionId);
    // Nothing waits for the tab to close: a browser that hangs shows at the next tab it is asked
    // for.
    if (!tab.targetId.empty())
        pipe.send("Target.closeTarget", {{"targetId", tab.targetId}}, "", nullptr);
}

// Takes a spare of this very instance, waits for one that is on its way, or makes one itself. The
// tab counts as in use from here on, and the caller has to give it back through release() when
// this returns true.
bool ChromiumBrowser::takeTab(const std::shared_ptr<Instance>& instance, Tab* tab) {
    {
        std::unique_lock lock(spareMutex_);
        // A tab on its way back (or being made) is soon ready: making another costs more.
        const auto until = Clock::now() + answerBound_.load();
        for (;;) {
            for (auto it = spares_.begin(); it != spares_.end(); ++it) {
                if (it->instance == instance) {
                    *tab = std::move(*it);
                    spares_.erase(it);
                    // The tab goes from spare to in use under one lock, so the sum the preparers
                    // look at stays the same and none of them makes an extra tab.
                    ++inUse_;
                    return true;
                }
            }
            // Waiting makes sense only while a tab is being recycled or prepared and the browser
            // still lives; otherwise the loop is left at once and the tab is made below.
            if (ending_ || (recycling_.empty() && preparing_ == 0) || instance->pipe->closed() ||
                spareReady_.wait_until(lock, until) == std::cv_status::timeout) {
                break;
            }
        }
        // Counted before the tab is made, so a preparer does not fill the same place meanwhile.
        ++inUse_;
    }
    if (prepareTab(instance, tab)) return true;
    // Takes back the count alone: prepareTab() has already closed what it made, and an empty Tab
    // has nothing to recycle or close.
    release(Tab{}, false);
    return false;
}

void ChromiumBrowser::release(Tab tab, bool reusable) {
    {
        // The count and the queue change together, so no preparer sees the tab as missing from
        // both and makes another for it.
        std::lock_guard lock(spareMutex_);
        --inUse_;
        if (reusable && tab.instance && !ending_) {
            recycling_.push_back(std::move(tab));
            tab = Tab{};
        }
    }
    // One preparer is enough: it either recycles this tab or, if the tab was closed, makes one in
    // its place.
    spareWanted_.notify_one();
    if (tab.instance) closeTab(tab);
}

bool ChromiumBrowser::recycleTab(Tab& tab) {
    DevToolsPipe& pipe = *tab.instance->pipe;
    const auto deadline = Clock::now() + std::min(answerBound_.load(), milliseconds(5000));
    // What the page left for the next one in this tab: the rest of the context is shared by all
    // tabs already.
    const std::int64_t cleared = pipe.send(
        "Runtime.evaluate",
        {{"expression", "try { sessionStorage.clear(); } catch (e) {} window.name = '';"}},
        tab.sessionId, tab.inbox);
    const std::int64_t navigated =
        pipe.send("Page.navigate", {{"url", "about:blank"}}, tab.sessionId, tab.inbox);
    // Both are needed: blank is the reply to the navigation, loaded the load event after it. A
    // load that comes before the reply belongs to the page being left, and since loaded takes the
    // value of blank, it does not count.
    bool blank = false;
    bool loaded = false;
    while (cleared != 0 && navigated != 0 && !(blank && loaded)) {
        const auto message = tab.inbox->pop(deadline);
        if (!message) break;
        if (message->kind == Message::Kind::Reply && message->id == navigated) {
            if (!message->error.empty()) break;
            blank = true;
        } else if (message->kind == Message::Kind::Event) {
            if (message->method == "Page.loadEventFired") {
                loaded = blank;
            } else if (message->method == "Fetch.requestPaused") {
                // The old page's last asks: nothing answers them now.
                pipe.send("Fetch.failRequest",
                          {{"requestId", stringAt(message->body, "requestId")},
                           {"errorReason", "Aborted"}},
                          tab.sessionId, nullptr);
            } else if (message->method == "Inspector.targetCrashed" ||
                       message->method == "Inspector.detached") {
                break;
            }
        }
    }
    // Covers each way out of the loop: time run out, a refused navigation, a crash, or a command
    // the pipe did not take.
    if (!(blank && loaded)) {
        closeTab(tab);
        return false;
    }
    return true;
}

// The loop of each preparer thread. The lock is held while it looks at the counts and let go while
// it talks to the browser, with preparing_ standing for the work under way.
void ChromiumBrowser::prepareSpares() {
    const std::size_t wanted = static_cast<std::size_t>(std::max(1, options_.tabs));
    std::unique_lock lock(spareMutex_);
    for (;;) {
        spareWanted_.wait(lock, [&] {
            // Used tabs come first and are reason enough to wake. Otherwise the sum is compared:
            // with 2 wanted, one spare and one in use make 2 and the thread sleeps; when the used
            // one is closed the sum is 1 and a new one is made.
            return ending_ || !recycling_.empty() ||
                   spares_.size() + static_cast<std::size_t>(preparing_ + inUse_) < wanted;
        });
        if (ending_) return;
        ++preparing_;
        if (!recycling_.empty()) {
            Tab used = std::move(recycling_.front());
            recycling_.pop_front();
            lock.unlock();
            const bool ready = !used.instance->pipe->closed() && recycleTab(used);
            lock.lock();
            // Dropped under the same lock that adds the spare, so takeTab() does not find both the
            // count at zero and the spare missing.
            --preparing_;
            if (ready && !ending_ && !used.instance->pipe->closed()) {
                spares_.push_back(std::move(used));
                spareReady_.notify_all();
            } else {
                spareReady_.notify_all();
                // The place this tab held is free again, so a preparer is woken to fill it.
                spareWanted_.notify_one();
            }
            continue;
        }
        lock.unlock();
        std::shared_ptr<Instance> instance;
        {
            std::lock_guard current(mutex_);
            instance = instance_;
        }
        Tab tab;
        bool ready = false;
        if (instance && !instance->pipe->closed()) {
            ready = prepareTab(instance, &tab);
            // A browser that will not make a tab is ended; the next render starts another.
            if (!ready) discard(instance);
        }
        lock.lock();
        --preparing_;
        // Sent on failure too: a render waiting in takeTab() has to see that nothing is being
        // prepared any more and make its own tab. The lock is still held, so waiters look only
        // after the spare below has been added.
        spareReady_.notify_all();
        if (ready && !ending_ && !instance->pipe->closed()) {
            spares_.push_back(std::move(tab));
        } else if (!ready) {
            // No browser to make tabs in until a render starts one.
            spareWanted_.wait_for(lock, milliseconds(200), [&] { return ending_; });
        }
    }
}

// Gives 0 while there is no browser, and another value after a restart, so it should not be kept.
pid_t ChromiumBrowser::processId() const {
    std::lock_guard lock(mutex_);
    return instance_ ? instance_->process->pid() : 0;
}

std::filesystem::path ChromiumBrowser::userDataDir() const {
    std::lock_guard lock(mutex_);
    return instance_ ? instance_->process->userDataDir() : std::filesystem::path();
}

std::size_t ChromiumBrowser::spareTabs() const {
    std::lock_guard lock(spareMutex_);
    return spares_.size();
}

void ChromiumBrowser::closeTabs() {
    // Raised before the messages go out: a render whose browser crashes at the same time then
    // finds the change in render() and does not start a second attempt. The Stop messages wake
    // those waiting in an inbox at once. Does not wait for the renders to end.
    ++stopEpoch_;
    std::lock_guard lock(tabsMutex_);
    for (const auto& inbox : tabs_) {
        Message stop;
        stop.kind = Message::Kind::Stop;
        inbox->push(std::move(stop));
    }
}

// Tries at most twice. A browser that can't give a tab uses up an attempt just as a crash does.
// The second attempt starts from nothing: the answerer is asked for the page again, and the cap is
// counted anew, so a crash at 20 s of a 30 s cap still leaves the next attempt its full 30 s.
Rendered ChromiumBrowser::render(std::string_view url, const Answerer& answer,
                                 const RenderSettings& settings) {
    Rendered failed;
    if (!isWebAddress(url)) {
        failed.failure = "page refused";
        return failed;
    }
    const std::uint64_t epoch = stopEpoch_.load();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (stopEpoch_.load() != epoch || (settings.carryOn && !settings.carryOn())) {
            failed.failure = "stopped";
            return failed;
        }
        std::shared_ptr<Instance> instance = acquire();
        // Starting another browser has just failed, so a second try is not made.
        if (!instance) break;
        Tab tab;
        if (!takeTab(instance, &tab)) {
            discard(instance);
            continue;
        }
        Attempt tried = renderOnce(tab, url, answer, settings);
        if (tried.crashed) {
            discard(instance);
            continue;
        }
        return std::move(tried.rendered);
    }
    failed.failure = "browser crashed";
    return failed;
}

ChromiumBrowser::Attempt ChromiumBrowser::renderOnce(const Tab& ready, std::string_view url,
                                                     const Answerer& answer,
                                                     const RenderSettings& settings) {
    Attempt attempt;
    DevToolsPipe& pipe = *ready.instance->pipe;
    const auto started = Clock::now();
    const auto deadline = started + settings.cap;
    const std::shared_ptr<Inbox>& inbox = ready.inbox;
    {
        // From here on closeTabs() reaches this render; finish() takes the inbox out again before
        // the tab goes back to the pool.
        std::lock_guard lock(tabsMutex_);
        tabs_.insert(inbox);
    }
    // The target id serves as the main frame's id, as the two are equal for a Chromium page;
    // pageRequestFrom() uses it to tell the page's own document from that of a frame.
    TabRun tab(pipe, inbox, ready.sessionId, ready.targetId, answer, settings, deadline, stopEpoch_,
               answerBound_.load());

    // A tab whose page ended as pages do is used again; one that timed out, stopped or broke
    // is closed.
    bool reusable = false;
    // Every way out below goes through here once, as it takes the inbox out and gives the tab
    // back. It reads reusable at the moment of the call, so that has to be set before.
    const auto finish = [&](Rendered rendered) {
        {
            std::lock_guard lock(tabsMutex_);
            tabs_.erase(inbox);
        }
        release(ready, reusable);
        attempt.rendered = std::move(rendered);
        return attempt;
    };
    const auto ended = [&] {
        Rendered rendered;
        switch (tab.end()) {
            case TabRun::End::Crashed:
                attempt.crashed = true;
                rendered.failure = "browser crashed";
                break;
            case TabRun::End::Stopped:
                rendered.failure = "stopped";
                break;
            case TabRun::End::TimedOut:
                rendered.failure = timedOutText(settings.cap);
                break;
            case TabRun::End::Failed:
            case TabRun::End::None:
                reusable = true;
                rendered.failure =
                    tab.failure().empty() ? std::string("page refused") : tab.failure();
                break;
        }
        return finish(std::move(rendered));
    };

    tab.navigation(tab.send("Page.navigate", {{"url", std::string(url)}}));
    if (!tab.pumpUntil([&] { return tab.loaded(); }, deadline)) {
        // The cap passed without a load: pumpUntil() leaves end() at None then. ended() would take
        // that for a page failure and keep the tab, so this case is handled apart, with reusable
        // still false.
        if (tab.end() == TabRun::End::None) {
            Rendered rendered;
            rendered.failure = timedOutText(settings.cap);
            return finish(std::move(rendered));
        }
        return ended();
    }
    // Scrolled to the end first, then one quiet wait. Content the quiet brought may have made
    // the page longer: the end is looked for again after it.
    const milliseconds stepQuiet = std::clamp(settings.quiet / 5, milliseconds(50), settings.quiet);
    // Counts steps over all rounds, so a page that grows each time it is scrolled still stops at
    // scrollSteps.
    int steps = 0;
    bool quietSinceStep = false;
    // Each round scrolls to the end and then waits for quiet. With scrollSteps 10, a page may take
    // 2 steps, grow in the quiet, take 1 more, and take 0 in the third round, which ends the loop
    // at 3. With scrollSteps 0 there is no scroll and just one quiet wait.
    for (;;) {
        int taken = 0;
        if (steps < settings.scrollSteps) {
            const auto reply =
                tab.await(tab.send("Runtime.evaluate",
                                   {{"expression", scrollExpression(settings.scrollSteps - steps)},
                                    {"returnByValue", true},
                                    {"awaitPromise", true}}),
                          deadline);
            if (!reply) return ended();
            const json& result =
                reply->body.contains("result") ? reply->body["result"] : json::object();
            // A page whose scripts broke the scroll is taken as it is.
            if (reply->error.empty() && result.is_object() && result.contains("value") &&
                result["value"].is_number_integer()) {
                // The number comes from the page's own context, so it is held to the range that
                // was asked for.
                taken = std::clamp(result["value"].get<int>(), 0, settings.scrollSteps - steps);
            }
        }
        // No step was taken and a quiet has already passed, so the end reached is the end after
        // all the quiet brought. In the first round this does not hold yet, and a page that fits
        // its window still gets its wait.
        if (taken == 0 && quietSinceStep) break;
        if (taken > 0) {
            steps += taken;
            // With a quiet of 500 ms, stepQuiet is 100 ms: if the last request is long past, the
            // wait below ends 100 ms after the scroll unless the scroll wakes a new request, which
            // then gets the full 500 ms.
            tab.scrolled(stepQuiet);
        }
        if (!tab.waitQuiet(settings.quiet)) return ended();
        quietSinceStep = true;
        if (steps >= settings.scrollSteps) break;
    }

    const auto reply = tab.await(
        tab.send("Runtime.evaluate", {{"expression", documentExpression(settings.keepScripts)},
                                      {"returnByValue", true}}),
        Clock::now() + milliseconds(5000));
    if (!reply) return ended();
    Rendered rendered;
    // Points into reply, so it must not be used beyond it.
    const json* value = nullptr;
    if (const auto result = reply->body.find("result");
        result != reply->body.end() && result->is_object()) {
        if (const auto v = result->find("value"); v != result->end() && v->is_object()) value = &*v;
    }
    // The tab answered, so it can be used again even when the document itself could not be read.
    reusable = true;
    if (value == nullptr) {
        rendered.failure = reply->error.empty()
                               ? std::string("the page's document could not be read")
                               : reply->error;
        return finish(std::move(rendered));
    }
    rendered.ok = true;
    rendered.html = stringAt(*value, "html");
    // The document's own address when it was read, which redirects or the page's scripts may have
    // made different from url.
    rendered.finalUrl = stringAt(*value, "url");
    return finish(std::move(rendered));
}

}  // namespace sitegrab::render
