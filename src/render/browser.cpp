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

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
    if (i + 1 == in.size()) {
        const unsigned v = byte(i) << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
}

// Reads what the browser sent as base64; stops at the first character that is not of it.
void appendFromBase64(std::string& out, std::string_view in) {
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
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
}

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
    const json& r = found != params.end() && found->is_object() ? *found : empty;
    request.url = stringAt(r, "url");
    if (const auto fragment = r.find("urlFragment"); fragment != r.end() && fragment->is_string()) {
        request.url += fragment->get<std::string>();
    }
    request.method = stringAt(r, "method");
    if (const auto headers = r.find("headers"); headers != r.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
            if (value.is_string()) request.headers.push_back({name, value.get<std::string>()});
        }
    }
    if (const auto entries = r.find("postDataEntries"); entries != r.end() && entries->is_array()) {
        for (const json& entry : *entries) {
            if (entry.is_object()) appendFromBase64(request.postData, stringAt(entry, "bytes"));
        }
    } else {
        request.postData = stringAt(r, "postData");
    }
    request.resourceType = stringAt(params, "resourceType");
    request.isPageItself =
        request.resourceType == "Document" && stringAt(params, "frameId") == mainFrame;
    return request;
}

// One page in one tab: the events of its session, the answers, the waits.
class TabRun {
  public:
    TabRun(DevToolsPipe& pipe, std::shared_ptr<Inbox> inbox, std::string sessionId,
           std::string mainFrame, const Answerer& answer, const RenderSettings& settings,
           Clock::time_point deadline, const std::atomic<std::uint64_t>& stopEpoch)
        : pipe_(pipe),
          inbox_(std::move(inbox)),
          session_(std::move(sessionId)),
          mainFrame_(std::move(mainFrame)),
          answer_(answer),
          settings_(settings),
          deadline_(deadline),
          stopEpoch_(stopEpoch),
          startEpoch_(stopEpoch.load()) {}

    enum class End { None, Crashed, Stopped, TimedOut, Failed };

    // Sends a command on the tab's session; its reply comes through the inbox.
    std::int64_t send(std::string_view method, const json& params) {
        const std::int64_t id = pipe_.send(method, params, session_, inbox_);
        if (id == 0) end_ = End::Crashed;
        return id;
    }
    // Handles what comes until the reply to id; nothing when the render ended first.
    std::optional<Message> await(std::int64_t id, Clock::time_point until) {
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
        while (end_ == End::None && !done()) {
            auto message = next(std::min(until, wakeAt()));
            if (!message) {
                if (end_ != End::None) return false;
                if (Clock::now() >= until) return done();
                continue;
            }
            handle(*message);
        }
        return end_ == End::None;
    }
    // No request for window; false when the cap (or something else) came first.
    bool waitQuiet(milliseconds window) {
        for (;;) {
            if (end_ != End::None) return false;
            const auto quietAt = lastActivity_ + window;
            const auto now = Clock::now();
            if (now >= quietAt) return true;
            if (now >= deadline_) {
                end_ = End::TimedOut;
                return false;
            }
            auto message = next(std::min({quietAt, deadline_, wakeAt()}));
            if (message) handle(*message);
        }
    }

    bool loaded() const { return loaded_; }
    End end() const { return end_; }
    const std::string& failure() const { return failure_; }
    bool pageRefused() const { return pageRefused_; }
    void navigation(std::int64_t id) { navigateId_ = id; }
    // Something happened that may make the page ask for more (a scroll): the quiet starts over.
    void touch() { lastActivity_ = Clock::now(); }

  private:
    Clock::time_point wakeAt() const {
        // A stop asked through carryOn is noticed within this.
        return settings_.carryOn ? Clock::now() + milliseconds(50) : Clock::time_point::max();
    }

    std::optional<Message> next(Clock::time_point until) {
        if (stopped()) return std::nullopt;
        auto message = inbox_->pop(std::min(until, deadline_ + milliseconds(5000)));
        if (stopped()) return std::nullopt;
        if (!message && inbox_->closed()) end_ = End::Crashed;
        if (message && message->kind == Message::Kind::Stop) {
            end_ = End::Stopped;
            return std::nullopt;
        }
        return message;
    }

    bool stopped() {
        if (end_ == End::Stopped) return true;
        if (stopEpoch_.load() != startEpoch_ || (settings_.carryOn && !settings_.carryOn())) {
            end_ = End::Stopped;
            return true;
        }
        return false;
    }

    void handle(const Message& message) {
        if (message.kind == Message::Kind::Reply) {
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
                fulfilling_.erase(found);
            }
            return;
        }
        if (message.kind != Message::Kind::Event) return;
        if (message.method == "Fetch.requestPaused") {
            answerPaused(message.body);
        } else if (message.method == "Page.loadEventFired") {
            loaded_ = true;
            lastActivity_ = Clock::now();
        } else if (message.method == "Inspector.targetCrashed" ||
                   message.method == "Inspector.detached") {
            end_ = End::Crashed;
        }
    }

    void fail(std::string text) {
        if (end_ == End::None) {
            end_ = End::Failed;
            failure_ = std::move(text);
        }
    }

    void answerPaused(const json& params) {
        const std::string requestId = stringAt(params, "requestId");
        PageRequest request = pageRequestFrom(params, mainFrame_);
        if (isBrowsersOwnIcon(request)) {
            refuse(requestId, false);
            return;
        }
        lastActivity_ = Clock::now();
        // Local files and every other scheme are never the page's to reach.
        if (!isWebAddress(request.url)) {
            refuse(requestId, request.isPageItself);
            return;
        }
        const PageAnswer answer = answer_(request);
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
        raw.pop_back();
        raw += ",\"body\":\"";
        appendBase64(raw, answer.body);
        raw += "\"}";
        const std::int64_t id = pipe_.send("Fetch.fulfillRequest", nullptr, session_, inbox_, raw);
        if (id == 0) {
            end_ = End::Crashed;
            return;
        }
        fulfilling_.emplace(id, requestId);
    }

    void refuse(const std::string& requestId, bool pageItself) {
        if (pageItself) pageRefused_ = true;
        pipe_.send("Fetch.failRequest",
                   {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}, session_,
                   nullptr);
    }

    DevToolsPipe& pipe_;
    std::shared_ptr<Inbox> inbox_;
    std::string session_;
    std::string mainFrame_;
    const Answerer& answer_;
    const RenderSettings& settings_;
    Clock::time_point deadline_;
    const std::atomic<std::uint64_t>& stopEpoch_;
    std::uint64_t startEpoch_;
    Clock::time_point lastActivity_ = Clock::now();
    std::map<std::int64_t, std::string> fulfilling_;
    std::int64_t navigateId_ = 0;
    bool loaded_ = false;
    bool pageRefused_ = false;
    End end_ = End::None;
    std::string failure_;
};

constexpr char kScrollStep[] = R"JS((() => {
  const e = document.scrollingElement || document.documentElement;
  if (!e) return true;
  if (window.scrollY + window.innerHeight >= e.scrollHeight - 1) return true;
  window.scrollBy(0, window.innerHeight);
  return false;
})())JS";

}  // namespace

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
)JS";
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

ChromiumBrowser::Instance::~Instance() {
    if (process) process->kill();
    pipe.reset();     // the reader ends with the browser's side of the pipe
    process.reset();  // waits for the end, removes the user-data folder
}

ChromiumBrowser::ChromiumBrowser(BrowserOptions options) : options_(std::move(options)) {
    if (options_.executable.empty()) options_.executable = findChromium();
}

ChromiumBrowser::~ChromiumBrowser() {
    closeTabs();
    std::shared_ptr<Instance> last;
    {
        std::lock_guard lock(mutex_);
        last.swap(instance_);
    }
}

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
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
    return true;
}

std::shared_ptr<ChromiumBrowser::Instance> ChromiumBrowser::acquire() {
    std::lock_guard lock(mutex_);
    if (instance_ && !instance_->pipe->closed()) return instance_;
    if (instance_) {
        instance_->process->kill();
        instance_.reset();
    }
    std::string error;
    instance_ = startInstance(&error);
    if (instance_) ++restarts_;
    return instance_;
}

void ChromiumBrowser::discard(const std::shared_ptr<Instance>& broken) {
    broken->process->kill();
    broken->pipe->breakOff();
    std::lock_guard lock(mutex_);
    if (instance_ == broken) instance_.reset();
}

pid_t ChromiumBrowser::processId() const {
    std::lock_guard lock(mutex_);
    return instance_ ? instance_->process->pid() : 0;
}

std::filesystem::path ChromiumBrowser::userDataDir() const {
    std::lock_guard lock(mutex_);
    return instance_ ? instance_->process->userDataDir() : std::filesystem::path();
}

void ChromiumBrowser::closeTabs() {
    ++stopEpoch_;
    std::lock_guard lock(tabsMutex_);
    for (const auto& inbox : tabs_) {
        Message stop;
        stop.kind = Message::Kind::Stop;
        inbox->push(std::move(stop));
    }
}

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
        if (!instance) break;
        Attempt tried = renderOnce(*instance, url, answer, settings);
        if (tried.crashed || tried.hung) discard(instance);
        if (!tried.crashed) return std::move(tried.rendered);
    }
    failed.failure = "browser crashed";
    return failed;
}

ChromiumBrowser::Attempt ChromiumBrowser::renderOnce(Instance& instance, std::string_view url,
                                                     const Answerer& answer,
                                                     const RenderSettings& settings) {
    Attempt attempt;
    DevToolsPipe& pipe = *instance.pipe;
    const auto started = Clock::now();
    const auto deadline = started + settings.cap;

    const auto context =
        pipe.call("Target.createBrowserContext", {{"disposeOnDetach", true}}, "", answerBound_);
    if (!context || !context->error.empty()) {
        attempt.crashed = true;
        return attempt;
    }
    const std::string contextId = stringAt(context->body, "browserContextId");
    const auto disposeContext = [&] {
        const auto done = pipe.call("Target.disposeBrowserContext",
                                    {{"browserContextId", contextId}}, "", answerBound_);
        if (!done) attempt.hung = true;
    };
    const auto target =
        pipe.call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", contextId}},
                  "", answerBound_);
    if (!target || !target->error.empty()) {
        attempt.crashed = true;
        disposeContext();
        return attempt;
    }
    const std::string targetId = stringAt(target->body, "targetId");
    const auto attached = pipe.call("Target.attachToTarget",
                                    {{"targetId", targetId}, {"flatten", true}}, "", answerBound_);
    if (!attached || !attached->error.empty()) {
        attempt.crashed = true;
        disposeContext();
        return attempt;
    }
    const std::string sessionId = stringAt(attached->body, "sessionId");

    auto inbox = std::make_shared<Inbox>();
    pipe.listen(sessionId, inbox);
    {
        std::lock_guard lock(tabsMutex_);
        tabs_.insert(inbox);
    }
    TabRun tab(pipe, inbox, sessionId, targetId, answer, settings, deadline, stopEpoch_);

    const auto finish = [&](Rendered rendered) {
        {
            std::lock_guard lock(tabsMutex_);
            tabs_.erase(inbox);
        }
        pipe.forget(sessionId);
        if (!pipe.closed()) disposeContext();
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
                rendered.failure =
                    tab.failure().empty() ? std::string("page refused") : tab.failure();
                break;
        }
        return finish(std::move(rendered));
    };

    json patterns = json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}});
    const std::int64_t fetchOn = tab.send("Fetch.enable", {{"patterns", patterns}});
    const std::int64_t pageOn = tab.send("Page.enable", json::object());
    if (!tab.await(fetchOn, deadline) || !tab.await(pageOn, deadline)) return ended();
    tab.navigation(tab.send("Page.navigate", {{"url", std::string(url)}}));
    if (!tab.pumpUntil([&] { return tab.loaded(); }, deadline)) {
        if (tab.end() == TabRun::End::None) {
            Rendered rendered;
            rendered.failure = timedOutText(settings.cap);
            return finish(std::move(rendered));
        }
        return ended();
    }
    if (!tab.waitQuiet(settings.quiet)) return ended();
    // Between steps a shorter settle: what a step wakes asks for its content within a frame or two.
    const milliseconds stepQuiet = std::clamp(settings.quiet / 5, milliseconds(50), settings.quiet);
    bool scrolled = false;
    for (int step = 0; step < settings.scrollSteps; ++step) {
        const auto reply = tab.await(
            tab.send("Runtime.evaluate", {{"expression", kScrollStep}, {"returnByValue", true}}),
            deadline);
        if (!reply) return ended();
        const json& value = reply->body.contains("result") ? reply->body["result"] : json::object();
        if (!reply->error.empty() || !value.is_object() || value.value("value", true)) break;
        scrolled = true;
        tab.touch();
        if (!tab.waitQuiet(stepQuiet)) return ended();
    }
    if (scrolled && !tab.waitQuiet(settings.quiet)) return ended();

    const auto reply = tab.await(
        tab.send("Runtime.evaluate", {{"expression", documentExpression(settings.keepScripts)},
                                      {"returnByValue", true}}),
        Clock::now() + milliseconds(5000));
    if (!reply) return ended();
    Rendered rendered;
    const json* value = nullptr;
    if (const auto result = reply->body.find("result");
        result != reply->body.end() && result->is_object()) {
        if (const auto v = result->find("value"); v != result->end() && v->is_object()) value = &*v;
    }
    if (value == nullptr) {
        rendered.failure = reply->error.empty()
                               ? std::string("the page's document could not be read")
                               : reply->error;
        return finish(std::move(rendered));
    }
    rendered.ok = true;
    rendered.html = stringAt(*value, "html");
    rendered.finalUrl = stringAt(*value, "url");
    return finish(std::move(rendered));
}

}  // namespace sitegrab::render
