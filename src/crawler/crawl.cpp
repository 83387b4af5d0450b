#include "crawler/crawl.h"

#include <cstddef>
#include <vector>

#include "app/commands.h"
#include "crawler/link_kind.h"
#include "crawler/page_scan.h"
#include "text/text_ops.h"

namespace sitegrab::crawler {
namespace {

constexpr std::string_view kCrawlStarted = "开始采集...";

// The links of one page being walked and the next one to look at.
struct PageFrame {
    std::vector<std::string> links;
    std::size_t next = 0;
};

struct FileKindEntry {
    LinkKind kind;
    std::int32_t app::AppState::*counter;
    std::string_view label;
};

// Labels are padded to 11 GBK bytes so the URLs after them line up.
constexpr FileKindEntry kFileKinds[] = {
    {LinkKind::Image, &app::AppState::imageCount, "图片:      "},
    {LinkKind::Flash, &app::AppState::flashCount, "FLASH:     "},
    {LinkKind::Archive, &app::AppState::archiveCount, "压缩文件:  "},
    {LinkKind::Executable, &app::AppState::executableCount, "执行文件:  "},
    {LinkKind::Other, &app::AppState::unknownCount, "未知文件:  "},
};

const FileKindEntry& fileKindEntry(LinkKind kind) {
    for (const FileKindEntry& entry : kFileKinds) {
        if (entry.kind == kind) return entry;
    }
    return kFileKinds[std::size(kFileKinds) - 1];
}

// Records the page as crawled (the caller has put it in the index), logs it and scans it; its
// links become the top of the walk.
void enterPage(app::AppState& state, app::WindowOps& window, std::string_view url,
               std::vector<PageFrame>& walk) {
    state.pageList.emplace_back(url);
    std::string line(kCrawlStarted);
    line += url;
    window.appendLog(line);
    walk.push_back(PageFrame{scanPage(state, window, url), 0});
}

void listFile(app::AppState& state, app::WindowOps& window, const std::string& url, LinkKind kind) {
    // The index answers isKnownFile and takes the new entry in one look-up.
    if (!state.knownFiles.insert(text::toLower(url)).second) return;
    state.fileList.push_back(url);
    const FileKindEntry& entry = fileKindEntry(kind);
    ++(state.*entry.counter);
    std::string line(entry.label);
    line += url;
    line += "\r\n";
    window.appendLog(line);
}

}  // namespace

bool isKnownPage(const app::AppState& state, std::string_view url) {
    return state.knownPages.contains(text::toLower(url));
}

bool isKnownFile(const app::AppState& state, std::string_view url) {
    return state.knownFiles.contains(text::toLower(url));
}

std::string counterLine(const app::AppState& state) {
    std::string line = "已采集网页:" + text::toText(state.pageCount);
    line += " 图片:" + text::toText(state.imageCount);
    line += " FLASH:" + text::toText(state.flashCount);
    line += " 压缩文件:" + text::toText(state.archiveCount);
    line += " 执行文件:" + text::toText(state.executableCount);
    line += " 未知文件:" + text::toText(state.unknownCount);
    return line;
}

void crawlPage(app::AppState& state, app::WindowOps& window, std::string_view startUrl) {
    // Depth-first in pre-order on an explicit stack: a page found is entered at once and its
    // links are done before the next link of the page that named it, as a recursion would,
    // but a site that keeps naming new pages cannot exhaust the call stack.
    std::vector<PageFrame> walk;
    state.knownPages.insert(text::toLower(startUrl));
    enterPage(state, window, startUrl, walk);
    while (!walk.empty()) {
        PageFrame& frame = walk.back();
        if (frame.next == frame.links.size()) {
            walk.pop_back();
            continue;
        }
        // Once set, the flag stays set for the rest of the walk, so every enclosing page
        // would leave at its next link too: leaving the whole walk here is the same.
        if (app::shouldLeave(state, window)) return;
        window.setCounterLine(counterLine(state));
        const std::string link = std::move(frame.links[frame.next++]);
        if (siteHostOf(link) != state.siteHost) continue;
        const LinkKind kind = linkKindOf(link);
        if (kind == LinkKind::Page) {
            // The index answers isKnownPage and takes the new entry in one look-up.
            if (!state.knownPages.insert(text::toLower(link)).second) continue;
            ++state.pageCount;
            enterPage(state, window, link, walk);  // invalidates frame
        } else {
            listFile(state, window, link, kind);
        }
    }
}

void crawlCommand(app::AppState& state, app::WindowOps& window) {
    app::runCommand(
        state, window, [&] { state.siteHost = siteHostOf(window.addressText()); },
        [&] { crawlPage(state, window, window.addressText()); }, "采集已经停止!", "采集已经完成!");
}

}  // namespace sitegrab::crawler
