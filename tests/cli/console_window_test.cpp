#include "cli/console_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sitegrab::cli {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One memory stream, read back as a string.
class Capture {
  public:
    Capture() : file_(open_memstream(&data_, &size_)) {}
    ~Capture() {
        std::fclose(file_);
        std::free(data_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return {data_, size_};
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

struct Console {
    Capture out;
    Capture err;
    Clock::time_point time = Clock::time_point{} + std::chrono::hours(1);
    volatile std::sig_atomic_t interrupt = 0;

    ConsoleConfig config(bool outTerminal = false, bool errTerminal = false, bool quiet = false,
                         bool sameDestination = false) {
        ConsoleConfig c;
        c.address = "http://h/";
        c.quiet = quiet;
        c.out = out.file();
        c.err = err.file();
        c.outIsTerminal = outTerminal;
        c.errIsTerminal = errTerminal;
        c.sameDestination = sameDestination;
        c.clock = [this] { return time; };
        c.interruptFlag = &interrupt;
        return c;
    }
};

TEST(ConsoleWindowLog, LineBreaksBecomeNewlinesWhereverTheTextsSplit) {
    const struct {
        const char* name;
        std::vector<std::string> texts;
        std::string expected;
    } cases[] = {
        {"whole lines",
         {"开始采集...http://h/", "      采集完成√\r\n", "采集已经完成!"},
         "开始采集...http://h/      采集完成√\n采集已经完成!\n"},
        {"CR LF split across texts", {"a\r", "\nb\r", "\r\n"}, "a\nb\r\n"},
        {"lone CR kept", {"a\rb", "\r", "c"}, "a\rb\rc\n"},
        {"CR at the very end", {"a\r"}, "a\r\n"},
        {"empty texts change nothing", {"", "a\r", "", "\n", ""}, "a\n"},
        {"already at a line start", {"x\r\n"}, "x\n"},
        {"LF alone passes", {"a\nb\n"}, "a\nb\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Console console;
        ConsoleWindow window(console.config());
        for (const auto& t : c.texts) window.appendLog(t);
        window.finishLog();
        EXPECT_EQ(console.out.text(), c.expected);
        EXPECT_EQ(console.err.text(), "");
    }
}

// A page's URL may hold escape sequences; a terminal must not receive them as commands. A file
// or pipe gets the log's bytes as they are.
TEST(ConsoleWindowLog, ControlBytesReachATerminalOnlyAsText) {
    const std::string text = "http://h/a\x1b]0;owned\x07\x1b[2J\x7f\tb\r\n";
    Console terminal;
    ConsoleWindow onTerminal(terminal.config(true));
    onTerminal.appendLog(text);
    onTerminal.finishLog();
    EXPECT_EQ(terminal.out.text(), "http://h/a^[]0;owned^G^[[2J^?\tb\n");

    Console file;
    ConsoleWindow toFile(file.config(false));
    toFile.appendLog(text);
    toFile.finishLog();
    EXPECT_EQ(file.out.text(), "http://h/a\x1b]0;owned\x07\x1b[2J\x7f\tb\n");
}

TEST(ConsoleWindowLog, QuietWritesNothingAndNothingWrittenGetsNoNewline) {
    Console quiet;
    ConsoleWindow q(quiet.config(false, false, true));
    q.appendLog("开始采集...\r\n");
    q.finishLog();
    EXPECT_EQ(quiet.out.text(), "");

    Console silent;
    ConsoleWindow s(silent.config());
    s.finishLog();
    EXPECT_EQ(silent.out.text(), "");
}

TEST(ConsoleWindowCounter, NotATerminalPrintsTheLastTextOnceWhenTheCrawlEnds) {
    Console console;
    ConsoleWindow window(console.config());
    window.setCounterLine("已采集网页:0 图片:0");
    window.pumpEvents();
    window.setCounterLine("已采集网页:1 图片:2");
    EXPECT_EQ(console.err.text(), "");
    window.finishCounterLine();
    window.setCounterLine("ignored after the crawl");
    window.finishCounterLine();
    EXPECT_EQ(console.err.text(), "已采集网页:1 图片:2\n");
}

TEST(ConsoleWindowCounter, IntoTheLogsFileItStartsALineOfItsOwn) {
    Console console;
    ConsoleWindow window(console.config(false, false, false, true));  // 2>&1 into a file
    window.appendLog("开始采集...u      采集完成√\r\n");
    window.setCounterLine("n0");
    window.appendLog("采集已经完成!");
    window.finishCounterLine();
    EXPECT_EQ(console.err.text(), "\nn0\n");
    window.appendLog("下载已完成!");
    window.finishLog();
    EXPECT_EQ(console.out.text(), "开始采集...u      采集完成√\n采集已经完成!下载已完成!\n");
}

TEST(ConsoleWindowCounter, NoCounterLineNoOutput) {
    for (bool terminal : {false, true}) {
        Console console;
        ConsoleWindow window(console.config(false, terminal));
        window.finishCounterLine();
        EXPECT_EQ(console.err.text(), "") << terminal;
    }
}

TEST(ConsoleWindowCounter, TerminalRedrawsInPlaceThrottledAndAlwaysShowsTheLast) {
    Console console;
    ConsoleWindow window(console.config(false, true));
    window.setCounterLine("c1");  // first one at once
    console.time += milliseconds(10);
    window.setCounterLine("c2");  // too soon: held
    window.setCounterLine("c3");
    window.pumpEvents();  // still too soon
    EXPECT_EQ(console.err.text(), "\rc1\x1b[K");
    console.time += milliseconds(45);
    window.pumpEvents();  // a waiting request pumps: the held text appears
    EXPECT_EQ(console.err.text(), "\rc1\x1b[K\rc3\x1b[K");
    window.pumpEvents();  // nothing new: no redraw
    console.time += milliseconds(1);
    window.setCounterLine("c4");
    window.finishCounterLine();  // the last text always, then off its line
    EXPECT_EQ(console.err.text(), "\rc1\x1b[K\rc3\x1b[K\rc4\x1b[K\n");
}

TEST(ConsoleWindowCounter, SharedTerminalLiftsTheCounterOutOfTheLogsWay) {
    Console console;
    ConsoleWindow window(console.config(true, true, false, true));
    window.appendLog("开始采集...u");
    window.setCounterLine("n0");  // mid-line: it would be overwritten, so it waits
    EXPECT_EQ(console.err.text(), "");
    window.appendLog("      采集完成√\r\n");
    window.pumpEvents();
    EXPECT_EQ(console.err.text(), "\rn0\x1b[K");
    window.appendLog("图片:      a.gif\r\n");  // erased, the line written, drawn again below
    EXPECT_EQ(console.err.text(), "\rn0\x1b[K\r\x1b[K\rn0\x1b[K");
    window.appendLog("采集已经完成!");
    window.finishCounterLine();  // below the closing line, on a line of its own
    EXPECT_EQ(console.err.text(), "\rn0\x1b[K\r\x1b[K\rn0\x1b[K\r\x1b[K\n\rn0\x1b[K\n");
    EXPECT_EQ(console.out.text(), "开始采集...u      采集完成√\n图片:      a.gif\n采集已经完成!");
    window.appendLog("下载已完成!");
    window.finishLog();
    EXPECT_EQ(console.out.text(),
              "开始采集...u      采集完成√\n图片:      a.gif\n采集已经完成!下载已完成!\n");
}

TEST(ConsoleWindowCounter, TerminalsOfTheirOwnNeedNoLifting) {
    Console console;
    ConsoleWindow window(console.config(true, true));  // e.g. stderr on another terminal
    window.appendLog("开始采集...u");
    window.setCounterLine("n0");
    window.appendLog("      采集完成√\r\n采集已经完成!");
    window.finishCounterLine();
    EXPECT_EQ(console.err.text(), "\rn0\x1b[K\rn0\x1b[K\n");
}

TEST(ConsoleWindowOps, AddressButtonsAndInterrupt) {
    Console console;
    ConsoleWindow window(console.config());
    EXPECT_EQ(window.addressText(), "http://h/");
    window.setDisabled(run::Button::Crawl, true);
    window.setDisabled(run::Button::Stop, false);
    EXPECT_TRUE(window.isDisabled(run::Button::Crawl));
    EXPECT_FALSE(window.isDisabled(run::Button::Download));
    EXPECT_FALSE(window.isDisabled(run::Button::Stop));

    int stops = 0;
    window.setInterruptHandler([&] { ++stops; });
    window.pumpEvents();
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(window.interrupted());
    console.interrupt = 1;
    EXPECT_TRUE(window.interrupted());  // seen before any pump, so the download is skipped
    window.pumpEvents();
    window.pumpEvents();
    EXPECT_EQ(stops, 1);  // the stop command runs once however often the request pumps
    EXPECT_TRUE(window.interrupted());
}

// A crawl whose links are all known makes no request, so nothing pumps: the counter line, set
// before every link, takes the Ctrl-C instead, and the next link's stop test sees it.
TEST(ConsoleWindowOps, CounterLineTakesAnInterruptWhenNoRequestPumps) {
    Console console;
    ConsoleWindow window(console.config());
    int stops = 0;
    window.setInterruptHandler([&] { ++stops; });
    window.setCounterLine("a");
    EXPECT_EQ(stops, 0);
    console.interrupt = 1;
    window.setCounterLine("b");
    window.setCounterLine("c");
    EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace sitegrab::cli

namespace sitegrab::cli {
namespace {

run::FailureRecord failure(std::string url, std::string reason) {
    return {std::move(url), run::FailedWork::Page, std::move(reason)};
}

TEST(ConsoleWindowFailures, SharingTheLogsLinesAFailureWaitsForTheLineUnderWayToEnd) {
    Console console;
    ConsoleWindow window(console.config(false, false, false, true));  // 2>&1 into a file
    window.appendLog("开始采集...u");
    window.reportFailure(failure("u", "connection refused"));
    EXPECT_EQ(console.err.text(), "");  // between the URL and its closing text
    window.appendLog("      采集完成√\r\n");
    EXPECT_EQ(console.err.text(), "sitegrab: u: connection refused\n");
    window.appendLog("正在下载文件:f\r\n");
    window.reportFailure(failure("f", "404 Not Found"));  // at a line start: at once
    EXPECT_EQ(console.err.text(), "sitegrab: u: connection refused\nsitegrab: f: 404 Not Found\n");
    // The log's own bytes are the seed's, whatever failed in between.
    EXPECT_EQ(console.out.text(), "开始采集...u      采集完成√\n正在下载文件:f\n");
}

TEST(ConsoleWindowFailures, ALogLeftMidLineStillGetsItsFailuresAtTheEnd) {
    Console console;
    ConsoleWindow window(console.config(false, false, false, true));
    window.appendLog("下载已完成!");
    window.reportFailure(failure("u", "r"));
    EXPECT_EQ(console.err.text(), "");
    window.finishLog();
    EXPECT_EQ(console.err.text(), "sitegrab: u: r\n");
}

TEST(ConsoleWindowFailures, OnATerminalTheCounterLineMakesWayAndIsDrawnAgainBelow) {
    Console console;
    ConsoleWindow window(console.config(false, true));
    window.setCounterLine("c1");
    window.reportFailure(failure("u", "no data for 60 s"));
    EXPECT_EQ(console.err.text(), "\rc1\x1b[K\r\x1b[Ksitegrab: u: no data for 60 s\n\rc1\x1b[K");
}

TEST(ConsoleWindowFailures, ControlBytesAreShownAndMinusQqQuietsThem) {
    Console console;
    ConsoleWindow window(console.config(false, false, true));  // -q: the log only
    window.reportFailure(failure("http://h/a\r\nb\x1b[2J", "404 Not Found"));
    EXPECT_EQ(console.err.text(), "sitegrab: http://h/a^M^Jb^[[2J: 404 Not Found\n");

    Console quieter;
    ConsoleConfig config = quieter.config(false, false, true);
    config.quietFailures = true;
    ConsoleWindow silent(config);
    silent.reportFailure(failure("u", "r"));
    silent.finishLog();
    EXPECT_EQ(quieter.err.text(), "");
}

TEST(ConsoleWindowStatus, TerminalShowsItBelowTheCounterAtMostTenTimesASecondThenClearsIt) {
    Console console;
    ConsoleWindow window(console.config(false, true));
    window.setCounterLine("c1");
    window.finishCounterLine();
    const std::string crawl = "\rc1\x1b[K\rc1\x1b[K\n";
    EXPECT_TRUE(window.statusLineDue());
    window.setStatusLine("s1");  // the first at once, on the line below the counter
    console.time += milliseconds(60);
    EXPECT_FALSE(window.statusLineDue());
    window.setStatusLine("s2");  // held: 60 ms is too soon
    window.pumpEvents();
    EXPECT_EQ(console.err.text(), crawl + "\rs1\x1b[K");
    console.time += milliseconds(40);
    window.pumpEvents();  // 100 ms: the held text appears
    EXPECT_EQ(console.err.text(), crawl + "\rs1\x1b[K\rs2\x1b[K");
    window.reportFailure(failure("u", "r"));  // above the status line, which is drawn again
    window.clearStatusLine();                 // nothing of it stays for the summary
    EXPECT_EQ(console.err.text(),
              crawl + "\rs1\x1b[K\rs2\x1b[K\r\x1b[Ksitegrab: u: r\n\rs2\x1b[K\r\x1b[K");
}

TEST(ConsoleWindowStatus, NotATerminalNeverDrawsIt) {
    Console console;
    ConsoleWindow window(console.config(false, false));
    EXPECT_FALSE(window.statusLineDue());
    window.setStatusLine("s1");
    window.pumpEvents();
    window.clearStatusLine();
    EXPECT_EQ(console.err.text(), "");
}

}  // namespace
}  // namespace sitegrab::cli
