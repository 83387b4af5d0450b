// The window's 继续 against the loopback fixture server: a run stopped in the window, or by the
// console, is resumed and ends with the log tail, lists, counters and mirror of a run never
// stopped; with no state, or one that cannot be read, one line says so and nothing changes.

#include <signal.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture_server.h"
#include "gui/options_dialog.h"
#include "gui_test_support.h"
#include "run/run_state.h"
#include "subprocess.h"

using sitegrab::run::Button;
using sitegrab::testing::filesUnder;
using sitegrab::testing::FixtureServer;
using sitegrab::testing::ProbedWindow;
using sitegrab::testing::qs;
using sitegrab::testing::queueClick;
using sitegrab::testing::readFileBytes;
using sitegrab::testing::Subprocess;
using sitegrab::testing::TempDir;
using sitegrab::testing::WindowFixture;
using sitegrab::testing::writeFileBytes;

namespace {

// /__/slow is a page that takes a second; the .zip one a file that takes half a second. Work
// is left after each, in the walk and in the file list.
const std::string kSlowFile = "/__/slow?bytes=10&delay=0.05&name=big.zip";
const std::map<std::string, std::string> kSite = {
    {"start.html", R"(<img src="pic.gif"><a href="/__/slow">slow</a><a href="after.html">a</a>)"
                   R"(<a href=")" +
                       kSlowFile + R"(">big</a><a href="file.zip">Z</a>)"},
    {"after.html", R"(<img src="late.gif"><a href="deep.html">d</a>)"},
    {"deep.html", R"(<img src="b.jpg"><a href="start.html">back</a>)"},
    {"pic.gif", "GIF89a-picture"},
    {"late.gif", "GIF89a-late"},
    {"b.jpg", "jpeg-bytes"},
    {"file.zip", "PK-archive"},
};

// What a run leaves: its lists, counters and mirror (the state itself aside).
struct RunRecord {
    std::vector<std::string> pages;
    std::vector<std::string> files;
    sitegrab::run::RunCounters counters;
    std::map<std::string, std::string> mirror;
};

RunRecord recordOf(const sitegrab::run::AppState& state) {
    RunRecord record{{state.pageList.begin(), state.pageList.end()},
                     {state.fileList.begin(), state.fileList.end()},
                     state.tally.counters,
                     {}};
    for (auto& [name, bytes] : filesUnder(state.mirrorRoot)) {
        if (!name.starts_with(".sitegrab")) record.mirror[name] = bytes;
    }
    return record;
}

// Clicks 停止 once, when the log first ends with mark; the flag says whether it came to that.
std::shared_ptr<bool> stopWhenLogEndsWith(ProbedWindow& w, std::string mark) {
    auto pressed = std::make_shared<bool>(false);
    w.onPump = [&w, pressed, mark = std::move(mark)] {
        if (*pressed || !w.logText().ends_with(mark)) return;
        *pressed = true;
        queueClick(w.button(Button::Stop));
    };
    return pressed;
}

bool idle(const ProbedWindow& w) {
    return w.enabled(Button::Crawl) && w.enabled(Button::Download) && !w.enabled(Button::Stop) &&
           w.resumeAction()->isEnabled();
}

}  // namespace

class WindowResumeTest : public QObject {
    Q_OBJECT

    TempDir siteDir_;
    std::unique_ptr<FixtureServer> server_;
    std::string crawlLog_;     // of the uninterrupted crawl
    std::string downloadLog_;  // of its download, after the crawl's closing line
    RunRecord uninterrupted_;

    std::string url(const std::string& path) const { return server_->url(path); }

    void compareWithUninterrupted(const sitegrab::run::AppState& state) {
        const RunRecord record = recordOf(state);
        QCOMPARE(record.pages, uninterrupted_.pages);
        QCOMPARE(record.files, uninterrupted_.files);
        QVERIFY(record.counters == uninterrupted_.counters);
        QCOMPARE(record.mirror, uninterrupted_.mirror);
    }

    // The log written since `from`, which must end as the uninterrupted log ends: the part
    // redone after the resume line is the tail of that log, from the item the stop cut short.
    static void checkTail(const std::string& log, std::size_t from, const std::string& resumeLine,
                          const std::string& uninterrupted, const std::string& redoneFirst) {
        const std::string since = log.substr(from);
        QVERIFY2(since.starts_with(resumeLine), since.c_str());
        const std::string redone = since.substr(resumeLine.size());
        QVERIFY2(redone.starts_with(redoneFirst), redone.c_str());
        QVERIFY2(uninterrupted.ends_with(redone), redone.c_str());
    }

    static void resume(ProbedWindow& w) {
        QVERIFY(w.resumeAction()->isEnabled());
        w.resumeAction()->trigger();
    }

  private slots:
    void initTestCase() {
        // Every step committed, so a stop drops no more than the item under way.
        qputenv("SITEGRAB_STATE_COMMIT_MS", "0");
        for (const auto& [path, body] : kSite) writeFileBytes(siteDir_ / path, body);
        server_ = std::make_unique<FixtureServer>(siteDir_.str());

        WindowFixture f;
        auto& w = *f.window;
        w.addressBox()->setText(qs(url("/start.html")));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        crawlLog_ = w.logText();
        QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        downloadLog_ = w.logText().substr(crawlLog_.size());
        QVERIFY(crawlLog_.starts_with("开始采集..." + url("/start.html")));
        QVERIFY(crawlLog_.ends_with("采集已经完成!"));
        QVERIFY(downloadLog_.ends_with("下载已完成!"));
        uninterrupted_ = recordOf(*f.state);
        QCOMPARE(uninterrupted_.files.size(), std::size_t{5});
        QVERIFY(uninterrupted_.mirror.contains("file.zip"));
    }

    void init() { server_->clearRequests(); }

    // Stopped in the crawl or in the download, then 继续 (from the log's menu or the options
    // dialog) with the address box changed meanwhile: the address comes back from the state,
    // the resume line is the console's, and the run ends as the uninterrupted one.
    void stoppedRunResumesToTheUninterruptedEnd_data() {
        QTest::addColumn<bool>("inDownload");
        QTest::addColumn<bool>("fromDialog");
        QTest::newRow("crawl, log menu") << false << false;
        QTest::newRow("download, options dialog") << true << true;
    }

    void stoppedRunResumesToTheUninterruptedEnd() {
        QFETCH(bool, inDownload);
        QFETCH(bool, fromDialog);
        WindowFixture f;
        auto& w = *f.window;
        const std::string start = url("/start.html");
        const std::string slowMark =
            inDownload ? "正在下载文件:" + url(kSlowFile) + "\n" : "开始采集..." + url("/__/slow");
        const auto pressed = stopWhenLogEndsWith(w, slowMark);
        w.addressBox()->setText(qs(start));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        if (inDownload) QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        QVERIFY(*pressed);
        QVERIFY(w.logText().ends_with(inDownload ? "下载已停止!" : "采集已经停止!"));
        QVERIFY(idle(w));

        w.addressBox()->setText(QStringLiteral("http://127.0.0.1:1/elsewhere"));
        const std::size_t before = w.logText().size();
        if (fromDialog) {
            w.showOptions();
            QPushButton* button = w.optionsDialog()->resumeButton();
            QVERIFY(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(!w.optionsDialog()->isVisible());
        } else {
            std::unique_ptr<QMenu> menu(w.createLogMenu());
            QVERIFY(menu->actions().contains(w.resumeAction()));
            resume(w);
        }
        QCOMPARE(w.addressBox()->text(), qs(start));
        if (inDownload) {
            checkTail(w.logText(), before,
                      "继续上次停止的下载: " + start + ", 已下载 3 个文件, 共 5 个\n", downloadLog_,
                      slowMark);
        } else {
            // Only the start page was committed before the stop: the slow one is redone.
            checkTail(w.logText(), before, "继续上次停止的采集: " + start + ", 从第 2 个网页起\n",
                      crawlLog_, slowMark);
            QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
            QVERIFY(w.logText().ends_with(downloadLog_));
        }
        QVERIFY(idle(w));
        compareWithUninterrupted(*f.state);
    }

    // With -k: pages converted before a stop in the crawl read right once the run is continued,
    // as in a run never stopped.
    void stoppedConvertingRunResumesToTheUninterruptedMirror() {
        RunRecord whole;
        {
            WindowFixture f;
            f.state->options.convertLinks = true;
            f.window->addressBox()->setText(qs(url("/start.html")));
            QTest::mouseClick(f.window->button(Button::Crawl), Qt::LeftButton);
            QTest::mouseClick(f.window->button(Button::Download), Qt::LeftButton);
            whole = recordOf(*f.state);
        }
        QVERIFY(whole.mirror["start.html"].find("href=\"after.html\"") != std::string::npos);
        WindowFixture f;
        f.state->options.convertLinks = true;
        auto& w = *f.window;
        const auto pressed = stopWhenLogEndsWith(w, "开始采集..." + url("/__/slow"));
        w.addressBox()->setText(qs(url("/start.html")));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        QVERIFY(*pressed);
        resume(w);
        QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        QVERIFY(idle(w));
        const RunRecord record = recordOf(*f.state);
        QCOMPARE(record.pages, whole.pages);
        QCOMPARE(record.files, whole.files);
        QCOMPARE(record.mirror, whole.mirror);
    }

    // Nothing to resume: no state, or a file that is no state. One line, nothing else changed.
    void nothingToResumeSaysSoAndTouchesNothing_data() {
        QTest::addColumn<QString>("stateBytes");  // empty: no state at all
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("no state") << QString() << QStringLiteral("无法继续: ");
        QTest::newRow("not a state")
            << QStringLiteral("not a database, but keep me") << QStringLiteral("无法继续: ");
    }

    void nothingToResumeSaysSoAndTouchesNothing() {
        QFETCH(QString, stateBytes);
        QFETCH(QString, expectedStart);
        WindowFixture f;
        auto& w = *f.window;
        const std::string statePath = sitegrab::run::runStorePathIn(f.state->mirrorRoot);
        if (!stateBytes.isEmpty()) writeFileBytes(statePath, stateBytes.toStdString());
        const auto mirrorBefore = filesUnder(f.state->mirrorRoot);
        f.state->fileList.push_back(url("/pic.gif"));
        w.addressBox()->setText(QStringLiteral("typed"));
        const std::vector<bool> buttonsBefore = {
            w.enabled(Button::Crawl), w.enabled(Button::Download), w.enabled(Button::Stop)};

        resume(w);
        const std::string log = w.logText();
        QVERIFY2(log.starts_with(expectedStart.toStdString()), log.c_str());
        QVERIFY2(log.ends_with("\n") && log.find('\n') == log.size() - 1, log.c_str());
        if (stateBytes.isEmpty()) QVERIFY(log.find(f.state->mirrorRoot) != std::string::npos);
        QCOMPARE(filesUnder(f.state->mirrorRoot), mirrorBefore);
        QCOMPARE(f.state->fileList, std::vector<std::string>{url("/pic.gif")});
        QCOMPARE(w.addressBox()->text(), QStringLiteral("typed"));
        QVERIFY(server_->requests().empty());
        QCOMPARE((std::vector<bool>{w.enabled(Button::Crawl), w.enabled(Button::Download),
                                    w.enabled(Button::Stop)}),
                 buttonsBefore);
        QVERIFY(w.resumeAction()->isEnabled());
    }

    // --render where no Chromium is found: 开始采集 says so in one line and begins nothing (no
    // request, no mirror, the buttons as they were).
    void aRenderRunWithoutChromiumBeginsNothing() {
        WindowFixture f;
        auto& w = *f.window;
        f.state->options.profile = sitegrab::run::LinkProfile::Web;
        f.state->options.render = true;
        w.addressBox()->setText(qs(url("/start.html")));
        const std::vector<bool> buttonsBefore = {
            w.enabled(Button::Crawl), w.enabled(Button::Download), w.enabled(Button::Stop)};
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", (f.dir / "nothing").c_str());
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        qputenv("PATH", path);
        QCOMPARE(w.log(),
                 QStringLiteral("无法采集: --render needs Chromium (apt-get install chromium)\n"));
        QVERIFY(server_->requests().empty());
        QVERIFY(!std::filesystem::exists(f.state->mirrorRoot));
        QCOMPARE((std::vector<bool>{w.enabled(Button::Crawl), w.enabled(Button::Download),
                                    w.enabled(Button::Stop)}),
                 buttonsBefore);
    }

    // 更新镜像 (from the log's menu, then the options dialog) over a copy the window made: the
    // address comes from the record, every page and file is asked again with its ETag, and what
    // did not change is kept; a changed page is fetched whole.
    void updateAsksAgainWithTheRecordedValidators() {
        TempDir site;
        writeFileBytes(site / "index.html", R"(<a href="a.html">a</a><img src="p.gif">)");
        writeFileBytes(site / "a.html", "<p>a</p>");
        writeFileBytes(site / "p.gif", "GIF89a");
        FixtureServer::Options served;
        served.root = site.str();
        served.validators = "etag";
        FixtureServer server(served);
        WindowFixture f;
        auto& w = *f.window;
        const std::string start = server.url("/index.html");
        w.addressBox()->setText(qs(start));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        QVERIFY(idle(w));

        writeFileBytes(site / "a.html", "<p>a, changed</p>");
        server.clearRequests();
        w.addressBox()->setText(QStringLiteral("http://127.0.0.1:1/elsewhere"));
        std::unique_ptr<QMenu> menu(w.createLogMenu());
        QVERIFY(menu->actions().contains(w.updateAction()));
        QVERIFY(w.updateAction()->isEnabled());
        std::size_t before = w.logText().size();
        w.updateAction()->trigger();
        QCOMPARE(w.addressBox()->text(), qs(start));
        std::string log = w.logText().substr(before);
        QVERIFY2(log.starts_with("更新镜像: " + start), log.c_str());
        QVERIFY2(log.ends_with("下载已完成!"), log.c_str());
        for (const auto& request : server.requests()) {
            QVERIFY2(!request.header("If-None-Match").empty(), request.target.c_str());
        }
        QVERIFY2(readFileBytes(f.state->mirrorRoot + "/a.html") == "<p>a, changed</p>",
                 log.c_str());
        QCOMPARE(f.state->tally.counters.updatedChanged, std::uint64_t{1});
        QCOMPARE(f.state->tally.counters.updatedUnchanged, std::uint64_t{2});
        QVERIFY(idle(w));

        // Again from the dialog: nothing changed now.
        server.clearRequests();
        w.showOptions();
        QPushButton* button = w.optionsDialog()->updateButton();
        QVERIFY(button->isEnabled());
        before = w.logText().size();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!w.optionsDialog()->isVisible());
        log = w.logText().substr(before);
        QVERIFY2(log.starts_with("更新镜像: " + start), log.c_str());
        QCOMPARE(f.state->tally.counters.updatedUnchanged, std::uint64_t{3});
        QCOMPARE(server.requests().size(), std::size_t{3});
        // The next 采集 is a first copy again.
        before = w.logText().size();
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        QVERIFY(w.logText().substr(before).find("更新镜像") == std::string::npos);
        QVERIFY(!f.state->earlierCopy->updates());
    }

    // The console stopped (SIGINT) in the crawl; the window continues its run from the state.
    void consoleRunResumedInTheWindow() {
        TempDir out;
        const std::string start = url("/start.html");
        server_->clearRequests();
        Subprocess console(SITEGRAB_EXE, {"-o", out.str(), start}, out.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto sawSlow = [&] {
            for (const std::string& target : server_->targets()) {
                if (target == "/__/slow") return true;
            }
            return false;
        };
        while (!sawSlow() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QVERIFY(sawSlow());
        console.signal(SIGINT);
        QVERIFY(console.wait() > 0);

        WindowFixture f;
        f.state->mirrorRoot = out / "采集网站";
        auto& w = *f.window;
        resume(w);
        QCOMPARE(w.addressBox()->text(), qs(start));
        const std::string log = w.logText();
        QVERIFY2(log.starts_with("继续上次停止的采集: " + start + ", 从第 "), log.c_str());
        QVERIFY2(log.ends_with("采集已经完成!"), log.c_str());
        QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        QVERIFY(w.logText().ends_with(downloadLog_));
        compareWithUninterrupted(*f.state);
    }

    // And the other way: a crawl stopped in the window, continued by sitegrab --resume.
    void windowRunResumedByTheConsole() {
        TempDir out;
        const std::string start = url("/start.html");
        WindowFixture f;
        f.state->mirrorRoot = out / "采集网站";
        auto& w = *f.window;
        const auto pressed = stopWhenLogEndsWith(w, "开始采集..." + url("/__/slow"));
        w.addressBox()->setText(qs(start));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        QVERIFY(*pressed);

        Subprocess console(SITEGRAB_EXE, {"-o", out.str(), "--resume"}, out.path());
        QCOMPARE(console.wait(), 0);
        QVERIFY2(console.out().starts_with("继续上次停止的采集: " + start + ", 从第 2 个网页起"),
                 console.out().c_str());
        RunRecord record;
        for (auto& [name, bytes] : filesUnder(out / "采集网站")) {
            if (!name.starts_with(".sitegrab")) record.mirror[name] = bytes;
        }
        QCOMPARE(record.mirror, uninterrupted_.mirror);
    }

    // The failures menu entry and list show the resumed run's failures, in place of those the
    // window held before, neither lost nor twice.
    void resumedRunShowsItsRecordedFailures() {
        const std::string gone = url("/gone.html");
        TempDir out;
        {
            WindowFixture f;
            f.state->mirrorRoot = out / "采集网站";
            f.window->addressBox()->setText(qs(gone));
            QTest::mouseClick(f.window->button(Button::Crawl), Qt::LeftButton);
            QCOMPARE(f.window->failuresAction()->text(), QStringLiteral("失败的请求 (1)"));
        }
        WindowFixture f;
        f.state->mirrorRoot = out / "采集网站";
        auto& w = *f.window;
        f.state->tally.recordFailure(
            sitegrab::run::Failed::Request,
            {url("/own.gif"), sitegrab::run::FailedWork::File, "404 Not Found"});
        w.showFailures();
        QCOMPARE(w.failuresTable()->rowCount(), 1);
        resume(w);
        QVERIFY2(w.logText().starts_with("继续上次失败的采集: " + gone), w.logText().c_str());
        // The page is asked for again and fails again: counted once, its row in place of the
        // one restored.
        QCOMPARE(f.state->tally.failures().size(), std::size_t{1});
        QCOMPARE(w.failuresAction()->text(), QStringLiteral("失败的请求 (1)"));
        QCOMPARE(w.failuresTable()->rowCount(), 1);
        QCOMPARE(w.failuresTable()->item(0, 0)->text(), qs(gone));
    }

    // A new crawl over a state says, as the console does, that it starts over; a second crawl
    // in the same window keeps the lists it always kept, and a state that records them.
    void newCrawlOverAStateStartsFreshAndSaysSo() {
        WindowFixture f;
        const std::string start = url("/start.html");
        {
            auto& w = *f.window;
            w.addressBox()->setText(qs(start));
            QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
            QCOMPARE(w.logText(), crawlLog_);
            const std::size_t before = w.logText().size();
            QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
            const std::string second = w.logText().substr(before);
            const std::string said = "上次的运行记录(" + start + ", " +
                                     std::to_string(uninterrupted_.pages.size()) +
                                     " 个网页)已清除, 重新开始\n";
            QVERIFY2(second.starts_with(said + "开始采集..." + start), second.c_str());
            QVERIFY2(second.ends_with("采集已经完成!"), second.c_str());
        }
        const RunRecord inWindow = recordOf(*f.state);
        const std::string mirrorRoot = f.state->mirrorRoot;
        // The program ends, and with it the run's hold on its state.
        f.window.reset();
        f.state.reset();

        // A window started anew over the same mirror puts back exactly those lists.
        sitegrab::run::AppState state;
        ProbedWindow other(state);
        state.mirrorRoot = mirrorRoot;
        resume(other);
        QVERIFY2(other.logText().ends_with("采集已经完成!"), other.logText().c_str());
        QCOMPARE(state.pageList, inWindow.pages);
        QCOMPARE(state.fileList, inWindow.files);
        QVERIFY(state.tally.counters == inWindow.counters);
    }
};

int main(int argc, char** argv) {
    return sitegrab::testing::runGuiTests<WindowResumeTest>(argc, argv);
}

#include "window_resume_test.moc"
