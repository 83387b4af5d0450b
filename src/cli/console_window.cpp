#include "cli/console_window.h"

#include <algorithm>
#include <string>
#include <utility>

namespace sitegrab::cli {
namespace {

constexpr std::string_view kClearToEnd = "\x1b[K";

void put(std::FILE* f, std::string_view bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
}

bool isControl(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Log lines carry URLs and link texts from the pages. On a terminal their control bytes would be
// commands (ESC sequences retitle, hide or rewrite the screen), so they are shown as ^X instead;
// tab and the line breaks the log is made of stay.
std::string shownOnTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isControl(byte)) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

// A failure line is one line whatever its URL holds: line breaks and tabs are shown too.
std::string shownOnOneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += '^';
            out += static_cast<char>(byte ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

ConsoleWindow::ConsoleWindow(ConsoleConfig config) : config_(std::move(config)) {
    disabled_ = {
        {run::Button::Crawl, false}, {run::Button::Download, false}, {run::Button::Stop, false}};
}

void ConsoleWindow::setInterruptHandler(std::function<void()> onInterrupt) {
    onInterrupt_ = std::move(onInterrupt);
}

std::string ConsoleWindow::addressText() { return config_.address; }

void ConsoleWindow::setDisabled(run::Button button, bool disabled) { disabled_[button] = disabled; }

bool ConsoleWindow::isDisabled(run::Button button) const { return disabled_.at(button); }

std::chrono::steady_clock::time_point ConsoleWindow::now() const {
    return config_.clock ? config_.clock() : std::chrono::steady_clock::now();
}

bool ConsoleWindow::sharesLines() const { return !config_.quiet && config_.sameDestination; }

// Log and counter line share one screen: the counter line must be lifted out of the log's way.
bool ConsoleWindow::sharedTerminal() const { return sharesLines() && config_.errIsTerminal; }

void ConsoleWindow::appendLog(std::string_view text) {
    if (config_.quiet || text.empty()) return;
    const bool lifted = counterShown_ && sharedTerminal();
    if (lifted) eraseCounter();
    const bool hasControl =
        config_.outIsTerminal && std::any_of(text.begin(), text.end(), [](char c) {
            return isControl(static_cast<unsigned char>(c));
        });
    if (hasControl) {
        writeLog(shownOnTerminal(text));
    } else {
        writeLog(text);
    }
    if (config_.outIsTerminal) std::fflush(config_.out);
    if (logAtLineStart_ && !pendingFailures_.empty()) flushFailures();
    if (lifted && logAtLineStart_) drawCounter();
}

void ConsoleWindow::writeLog(std::string_view text) {
    std::FILE* out = config_.out;
    char last = 0;  // the last byte written, 0 for none
    if (pendingCarriageReturn_) {
        pendingCarriageReturn_ = false;
        if (text.front() == '\n') {
            text.remove_prefix(1);
            last = '\n';
        } else {
            last = '\r';
        }
        put(out, std::string_view(&last, 1));
    }
    while (!text.empty()) {
        const auto cr = text.find('\r');
        if (cr == std::string_view::npos) {
            put(out, text);
            last = text.back();
            break;
        }
        put(out, text.substr(0, cr));
        if (cr + 1 == text.size()) {
            // The "\n" may come with the next text.
            pendingCarriageReturn_ = true;
            if (cr > 0) last = text[cr - 1];
            break;
        }
        if (text[cr + 1] == '\n') {
            put(out, "\n");
            last = '\n';
            text.remove_prefix(cr + 2);
        } else {
            put(out, "\r");
            last = '\r';
            text.remove_prefix(cr + 1);
        }
    }
    if (last != 0) logAtLineStart_ = last == '\n';
}

void ConsoleWindow::setCounterLine(std::string_view text) {
    // The crawl sets the counter line before every link, also when no request runs in between
    // (every link already known): a Ctrl-C is taken here too, so the next link's test sees it.
    takeInterrupt();
    if (counterFinished_) return;
    counter_.assign(text);
    counterPending_ = true;
    if (config_.errIsTerminal && redrawDue()) drawCounter();
}

bool ConsoleWindow::redrawDue() const {
    const auto interval = statusMode_ ? config_.statusInterval : config_.redrawInterval;
    return !everDrawn_ || now() - lastDraw_ >= interval;
}

void ConsoleWindow::drawCounter() {
    // Drawn below a half-written log line it would be overwritten by the rest of that line.
    if (sharedTerminal() && !logAtLineStart_) return;
    if (config_.outIsTerminal) std::fflush(config_.out);
    std::string line;
    line.reserve(counter_.size() + 8);
    line += '\r';
    line += counter_;
    line += kClearToEnd;
    put(config_.err, line);
    std::fflush(config_.err);
    lastDraw_ = now();
    everDrawn_ = true;
    counterPending_ = false;
    counterShown_ = true;
}

void ConsoleWindow::eraseCounter() {
    put(config_.err, "\r");
    put(config_.err, kClearToEnd);
    std::fflush(config_.err);
    counterShown_ = false;
}

void ConsoleWindow::takeInterrupt() {
    if (config_.interruptFlag != nullptr && *config_.interruptFlag != 0 && !interruptHandled_) {
        interruptHandled_ = true;
        if (onInterrupt_) onInterrupt_();
    }
}

void ConsoleWindow::pumpEvents() {
    takeInterrupt();
    if (config_.errIsTerminal && counterPending_ && redrawDue()) drawCounter();
}

void ConsoleWindow::finishCounterLine() {
    if (counterFinished_) return;
    counterFinished_ = true;
    if (counter_.empty()) return;
    // After the log so far; sharing its terminal or file, on a line of its own below the crawl's
    // closing line, which has no line break.
    std::fflush(config_.out);
    if (sharesLines() && !logAtLineStart_) {
        put(config_.err, "\n");
        logAtLineStart_ = true;
    }
    if (config_.errIsTerminal) {
        drawCounter();
        counterShown_ = false;  // it stays above what follows
    } else {
        put(config_.err, counter_);
    }
    put(config_.err, "\n");
    std::fflush(config_.err);
}

void ConsoleWindow::finishLog() {
    // Nothing written leaves the log at a line start with no "\r" pending: no line break.
    if (pendingCarriageReturn_) {
        put(config_.out, "\r");
        pendingCarriageReturn_ = false;
        logAtLineStart_ = false;
    }
    if (!logAtLineStart_) put(config_.out, "\n");
    logAtLineStart_ = true;
    std::fflush(config_.out);
    flushFailures();
}

void ConsoleWindow::reportFailure(const run::FailureRecord& record) {
    if (config_.quietFailures) return;
    // URLs come from the pages: their control bytes must not break the line or reach a
    // terminal as commands.
    std::string line = "sitegrab: ";
    line += shownOnOneLine(record.url);
    line += ": ";
    line += shownOnOneLine(record.reason);
    line += '\n';
    pendingFailures_ += line;
    // Between "开始采集...URL" and its "采集完成√" a line of its own would split the log's line.
    if (sharesLines() && !logAtLineStart_) return;
    flushFailures();
}

void ConsoleWindow::flushFailures() {
    if (pendingFailures_.empty()) return;
    const bool shown = counterShown_ && config_.errIsTerminal;
    if (shown) eraseCounter();
    // What the log wrote so far comes first, where both share a file.
    std::fflush(config_.out);
    put(config_.err, pendingFailures_);
    pendingFailures_.clear();
    std::fflush(config_.err);
    if (shown) drawCounter();
}

bool ConsoleWindow::statusLineDue() const {
    return config_.errIsTerminal && (!statusMode_ || redrawDue());
}

void ConsoleWindow::setStatusLine(std::string_view text) {
    takeInterrupt();
    if (!config_.errIsTerminal) return;
    // The crawl's last counter line stays above; the status line takes the line below it.
    if (!statusMode_) {
        statusMode_ = true;
        counterFinished_ = true;
        counterShown_ = false;
        everDrawn_ = false;
    }
    counter_.assign(text);
    counterPending_ = true;
    if (redrawDue()) drawCounter();
}

void ConsoleWindow::clearStatusLine() {
    if (!statusMode_) return;
    if (counterShown_) eraseCounter();
    counter_.clear();
    counterPending_ = false;
    statusMode_ = false;
}

bool ConsoleWindow::interrupted() const {
    return interruptHandled_ || (config_.interruptFlag != nullptr && *config_.interruptFlag != 0);
}

}  // namespace sitegrab::cli
