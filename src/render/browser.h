#pragma once
// src/render/browser.h — namespace sitegrab::render, library sitegrab_render (target alias
// sitegrab::render)
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sitegrab::render {

struct HeaderLine {
    std::string name;
    std::string value;
};

// A request the page made, paused in the browser until it is answered.
struct PageRequest {
    std::string url;
    std::string method;               // "GET", "POST", ...
    std::vector<HeaderLine> headers;  // as the browser would send them
    std::string postData;             // empty for GET
    std::string resourceType;  // DevTools' Network.ResourceType: "Document", "Stylesheet", "Image",
                               // "Media", "Font", "Script", "XHR", "Fetch", "Other", ...
    bool isPageItself =
        false;  // the top frame's navigation to the page (and to where its redirects lead)
};

// What the browser gets for a request.
struct PageAnswer {
    bool refused =
        false;         // fail the request in the browser (BlockedByClient); nothing else is read
    int status = 200;  // a 3xx with a Location header makes the browser follow it
    std::vector<HeaderLine> headers;  // Content-Type at least
    std::string body;
};

// Answers one tab's requests. Called on the thread that called Browser::render for that page, one
// request at a time, so an answerer used by one render at a time needs no lock.
using Answerer = std::function<PageAnswer(const PageRequest&)>;

struct RenderSettings {
    std::chrono::milliseconds cap{10000};  // --render-wait: the whole render, load to last quiet
    std::chrono::milliseconds quiet{
        500};                  // no request under way for this long after the load event
    int scrollSteps = 20;      // at most, to the page's end, so lazy content loads
    bool keepScripts = false;  // false: <script> elements (and <link rel=preload as=script>,
                               // modulepreload) removed from the stored document
    std::function<bool()>
        carryOn;  // asked while waiting; false ends the render at once ("stopped")
};

struct Rendered {
    bool ok = false;
    std::string html;  // when ok: the doctype as the document has it ("<!DOCTYPE html>" if any) and
                       // documentElement.outerHTML, UTF-8
    std::string finalUrl;  // the document's URL after redirects
    std::string
        failure;  // when !ok: "browser crashed", "render timed out after 10 s", "stopped", "page
                  // refused" (the answerer refused the page itself), or the browser's error text
};

struct BrowserOptions {
    std::string executable;  // empty: findChromium()
    int tabs = 1;            // renders that may run at once (-j N)
};

class Browser {
  public:
    // "" when no Chromium is installed ("chromium", then "chromium-browser", on PATH).
    static std::string findChromium();
    // Starts the browser (--headless=new --remote-debugging-pipe, a fresh user-data folder,
    // downloads refused, the parent-death signal set in the child, --no-sandbox only as root).
    // nullptr and the reason in *error when it cannot start.
    static std::unique_ptr<Browser> start(const BrowserOptions& options, std::string* error);
    virtual ~Browser();  // closes the tabs, ends the process (waits for it), removes the user-data
                         // folder
    // Loads url in a new tab, answers its requests by answer, scrolls, waits for the load event and
    // a quiet network within settings.cap, and returns the document as rendered; the tab is closed.
    // Thread safe: up to options.tabs threads may render at once. A browser that crashed or hangs
    // is restarted; the page is tried once more before it fails with "browser crashed".
    virtual Rendered render(std::string_view url, const Answerer& answer,
                            const RenderSettings& settings) = 0;
    // From any thread (a stop, Ctrl-C): renders under way end at once with "stopped".
    virtual void closeTabs() = 0;
    // True when the browser runs without its sandbox (as root): the caller says so once on the log.
    virtual bool withoutSandbox() const = 0;
};

}  // namespace sitegrab::render
