// The three buttons driving real crawls and downloads against the loopback fixture server:
// the log and counter line, the button states around a run, the stop during a slow body, a
// crawl started inside a stopped run's request, and closing the window during a run.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "gui_test_support.h"

using sitegrab::run::Button;
using sitegrab::testing::FixtureServer;
using sitegrab::testing::ProbedWindow;
using sitegrab::testing::qs;
using sitegrab::testing::queueClick;
using sitegrab::testing::readFileBytes;
using sitegrab::testing::TempDir;
using sitegrab::testing::WindowFixture;
using sitegrab::testing::writeFileBytes;

namespace {

struct SiteFile {
    const char* path;
    const char* body;
};

// /__/slow (no extension, so a page) sends 10 bytes, one every 0.1 s.
const SiteFile kSite[] = {
    {"index.html", R"(<img src="pic.gif"><a href="a.html">A</a><a href="file.zip">Z</a>)"},
    {"a.html", R"(<img src="b.jpg"><a href="index.html">back</a>)"},
    {"stop.html", R"(<a href="/__/slow">slow</a><a href="after.html">after</a>)"},
    {"after.html", R"(<img src="late.gif">)"},
    {"other.html", R"(<img src="pic.gif">)"},
    {"pic.gif", "GIF89a-picture"},
    {"b.jpg", "jpeg-bytes"},
    {"file.zip", "PK-archive"},
    {"late.gif", "GIF89a-late"},
    {"fails.html", R"(<img src="missing.gif"><a href="/__/status/500">broken</a>)"},
};

const std::string kDone = "      采集完成√\n";

}  // namespace

class WindowCommandsTest : public QObject {
    Q_OBJECT

    TempDir siteDir_;
    std::unique_ptr<FixtureServer> server_;

    std::string url(const std::string& path) const { return server_->url(path); }

    bool requested(const std::string& target) const {
        for (const auto& r : server_->requests()) {
            if (r.target == target) return true;
        }
        return false;
    }

    static void setAddress(ProbedWindow& w, const std::string& address) {
        w.addressBox()->setText(qs(address));
    }

    static bool idle(const ProbedWindow& w) {
        return w.enabled(Button::Crawl) && w.enabled(Button::Download) && !w.enabled(Button::Stop);
    }

  private slots:
    void initTestCase() {
        for (const SiteFile& file : kSite) writeFileBytes(siteDir_ / file.path, file.body);
        server_ = std::make_unique<FixtureServer>(siteDir_.str());
    }

    void init() { server_->clearRequests(); }

    // With -k a crawl the user never follows with a download leaves no link to a file that
    // is not there; the download then points them at the stored files.
    void convertedCrawlReadsRightWithoutADownload() {
        WindowFixture f;
        f.state->options.convertLinks = true;
        auto& w = *f.window;
        w.show();
        setAddress(w, url("/index.html"));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        const std::string page = readFileBytes(f.mirror("index.html"));
        QVERIFY2(page.find("src=\"" + url("/pic.gif") + "\"") != std::string::npos, page.c_str());
        QVERIFY2(page.find("href=\"a.html\"") != std::string::npos, page.c_str());

        QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        const std::string after = readFileBytes(f.mirror("index.html"));
        QVERIFY2(after.find("src=\"pic.gif\"") != std::string::npos, after.c_str());
        QVERIFY(idle(w));
    }

    void crawlFromAClick() {
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        setAddress(w, url("/index.html"));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);

        QCOMPARE(w.logText(), "开始采集..." + url("/index.html") + kDone +   //
                                  "图片:      " + url("/pic.gif") + "\n" +   //
                                  "开始采集..." + url("/a.html") + kDone +   //
                                  "图片:      " + url("/b.jpg") + "\n" +     //
                                  "压缩文件:  " + url("/file.zip") + "\n" +  //
                                  "采集已经完成!");
        // The final counts, file.zip included.
        QCOMPARE(w.counterLabel()->text(),
                 QStringLiteral("已采集网页:1 图片:2 FLASH:0 压缩文件:1 执行文件:0 未知文件:0"));
        QCOMPARE(readFileBytes(f.mirror("index.html")), std::string(kSite[0].body));
        QCOMPARE(readFileBytes(f.mirror("a.html")), std::string(kSite[1].body));
        QVERIFY(idle(w));

        // The download fetches the three listed files; the counter line stays as it was.
        QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        QVERIFY(w.logText().ends_with("采集已经完成!正在下载文件:" + url("/pic.gif") + "\n" +
                                      "正在下载文件:" + url("/b.jpg") + "\n" +
                                      "正在下载文件:" + url("/file.zip") + "\n" + "下载已完成!"));
        QCOMPARE(readFileBytes(f.mirror("pic.gif")), std::string("GIF89a-picture"));
        QCOMPARE(readFileBytes(f.mirror("file.zip")), std::string("PK-archive"));
        QCOMPARE(w.counterLabel()->text(),
                 QStringLiteral("已采集网页:1 图片:2 FLASH:0 压缩文件:1 执行文件:0 未知文件:0"));
        QVERIFY(idle(w));
    }

    // The log stays as it was; the failures are counted in the log's context menu and listed,
    // with their reasons, in the dialog it opens, which follows a run while it is open.
    void failuresListedFromTheLogMenu() {
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        QCOMPARE(w.failuresAction()->text(), QStringLiteral("失败的请求 (0)"));
        setAddress(w, url("/fails.html"));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        QCOMPARE(w.logText(), "开始采集..." + url("/fails.html") + kDone +
                                  "图片:      " + url("/missing.gif") + "\n" + "开始采集..." +
                                  url("/__/status/500") + kDone + "采集已经完成!");

        std::unique_ptr<QMenu> menu(w.createLogMenu());
        QVERIFY(menu->actions().contains(w.failuresAction()));
        QCOMPARE(w.failuresAction()->text(), QStringLiteral("失败的请求 (1)"));
        w.failuresAction()->trigger();
        QTableWidget* table = w.failuresTable();
        QVERIFY(table != nullptr);
        QVERIFY(table->isVisible());
        QCOMPARE(table->rowCount(), 1);

        QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        QVERIFY(w.logText().ends_with("下载已完成!"));
        QCOMPARE(w.failuresAction()->text(), QStringLiteral("失败的请求 (2)"));
        QCOMPARE(table->rowCount(), 2);
        const QStringList expected[] = {
            {qs(url("/__/status/500")), QStringLiteral("网页"),
             QStringLiteral("500 Internal Server Error")},
            {qs(url("/missing.gif")), QStringLiteral("文件"), QStringLiteral("404 Not Found")},
        };
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 3; ++column) {
                QCOMPARE(table->item(row, column)->text(), expected[row][column]);
            }
        }
        // The reason, not "404" alone: the fixture's port may hold those digits.
        QVERIFY(!w.log().contains(QStringLiteral("404 Not Found")));

        // Copied as tab-separated lines: the whole list, or the selected rows.
        QAction* copy = table->actions().value(0);
        QVERIFY(copy != nullptr);
        copy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), expected[0].join(QLatin1Char('\t')) + "\n" +
                                                        expected[1].join(QLatin1Char('\t')) + "\n");
        table->selectRow(1);
        copy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), expected[1].join(QLatin1Char('\t')) + "\n");
    }

    void buttonStatesAroundARun() {
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        QVERIFY(w.enabled(Button::Crawl) && w.enabled(Button::Download) && w.enabled(Button::Stop));
        QVERIFY(!f.state->stopRequested);

        // The stop button while idle disables itself and changes nothing else.
        QTest::mouseClick(w.button(Button::Stop), Qt::LeftButton);
        QVERIFY(idle(w));
        QVERIFY(f.state->stopRequested);
        QCOMPARE(w.log(), QString());

        struct Seen {
            bool crawl, download, stop, stopRequested;
        };
        std::vector<Seen> during;
        w.onPump = [&] {
            during.push_back({w.enabled(Button::Crawl), w.enabled(Button::Download),
                              w.enabled(Button::Stop), f.state->stopRequested});
        };
        const std::string slow = url("/__/slow?bytes=3&delay=0.05");
        setAddress(w, slow);
        f.state->fileList.push_back(slow);
        for (Button command : {Button::Crawl, Button::Download}) {
            during.clear();
            QTest::mouseClick(w.button(command), Qt::LeftButton);
            QVERIFY(!during.empty());
            for (const Seen& seen : during) {
                QVERIFY(!seen.crawl && !seen.download && seen.stop && !seen.stopRequested);
            }
            QVERIFY(idle(w));
            QVERIFY(f.state->stopRequested);
        }
        QVERIFY(w.logText().ends_with("采集已经完成!正在下载文件:" + slow + "\n下载已完成!"));
    }

    void stopDuringASlowBody_data() {
        QTest::addColumn<QStringList>("files");  // the download list; none for a crawl
        QTest::addColumn<QString>("logWhileSlow");
        QTest::addColumn<QString>("expectedLog");
        QTest::addColumn<QString>("notRequested");
        QTest::addColumn<QString>("slowFile");
        const std::string crawlSlow = url("/__/slow");
        QTest::newRow("crawl") << QStringList() << qs("开始采集..." + crawlSlow)
                               << qs("开始采集..." + url("/stop.html") + kDone + "开始采集..." +
                                     crawlSlow + kDone + "采集已经停止!")
                               << "/after.html"
                               << "__/slow";
        const std::string fileSlow = url("/__/slow?bytes=10&delay=0.05");
        QTest::newRow("download") << QStringList{qs(url("/pic.gif")), qs(fileSlow),
                                                 qs(url("/b.jpg"))}
                                  << qs("正在下载文件:" + fileSlow + "\n")
                                  << qs("正在下载文件:" + url("/pic.gif") + "\n" +
                                        "正在下载文件:" + fileSlow + "\n" + "下载已停止!")
                                  << "/b.jpg"
                                  << "__/slow?bytes=10&delay=0.05";
    }

    void stopDuringASlowBody() {
        QFETCH(QStringList, files);
        QFETCH(QString, logWhileSlow);
        QFETCH(QString, expectedLog);
        QFETCH(QString, notRequested);
        QFETCH(QString, slowFile);
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        bool pressed = false;
        w.onPump = [&] {
            // Pressed once the slow body is being received; the pump dispatches the click.
            if (pressed || !w.log().endsWith(logWhileSlow)) return;
            pressed = true;
            queueClick(w.button(Button::Stop));
        };
        if (files.isEmpty()) {
            setAddress(w, url("/stop.html"));
            QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        } else {
            f.state->siteHost = server_->hostPort();
            for (const QString& file : files) f.state->fileList.push_back(file.toStdString());
            QTest::mouseClick(w.button(Button::Download), Qt::LeftButton);
        }
        QVERIFY(pressed);
        QCOMPARE(w.log(), expectedLog);
        QVERIFY(!requested(notRequested.toStdString()));
        // The body in progress when the stop came is still received and stored whole.
        QCOMPARE(readFileBytes(f.mirror(slowFile.toStdString())), std::string(10, 's'));
        QVERIFY(idle(w));
    }

    void crawlStartedInsideAStoppedRequest() {
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        const std::string slow = url("/__/slow");
        bool started = false;
        w.onPump = [&] {
            if (started || !w.logText().ends_with("开始采集..." + slow)) return;
            started = true;
            // Stop, then a new crawl as soon as the stop has enabled 采集 again.
            queueClick(w.button(Button::Stop));
            setAddress(w, url("/other.html"));
            queueClick(w.button(Button::Crawl));
        };
        setAddress(w, url("/stop.html"));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);

        QVERIFY(started);
        // The nested crawl runs to its end inside the slow request (its closing line comes
        // before the slow page's mark); the stopped crawl then finishes that page and closes
        // with the stopped line.
        QCOMPARE(w.logText(), "开始采集..." + url("/stop.html") + kDone +  //
                                  "开始采集..." + slow +                   //
                                  "开始采集..." + url("/other.html") + kDone +
                                  "图片:      " + url("/pic.gif") + "\n" + "采集已经完成!" + kDone +
                                  "采集已经停止!");
        QVERIFY(!requested("/after.html"));
        QCOMPARE(f.state->siteHost, server_->hostPort());
        QVERIFY(idle(w));
        QVERIFY(f.state->stopRequested);
    }

    void closeDuringARunEndsTheProgram() {
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const std::string slow = url("/__/slow");
        bool closed = false;
        w.onPump = [&] {
            if (closed || !w.logText().ends_with("开始采集..." + slow)) return;
            closed = true;
            QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
        };
        setAddress(w, url("/stop.html"));

        // The program's own main loop, with the click dispatched from it; the watchdog only
        // bounds a hang.
        bool watchdogFired = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [&] {
            watchdogFired = true;
            QCoreApplication::exit(3);
        });
        watchdog.start(60000);
        QTimer::singleShot(0, w.button(Button::Crawl), &QPushButton::click);
        const int status = QApplication::exec();
        watchdog.stop();

        QVERIFY(!watchdogFired);
        QCOMPARE(status, 0);
        QVERIFY(closed);
        QVERIFY(w.closeRequested());
        QVERIFY(!w.isVisible());
        // No closing line, nothing after the page in progress, and what was stored is whole.
        QVERIFY(!w.log().contains(QStringLiteral("采集已经")));
        QVERIFY(w.logText().starts_with("开始采集..." + url("/stop.html") + kDone));
        QVERIFY(!requested("/after.html"));
        QCOMPARE(readFileBytes(f.mirror("stop.html")), std::string(kSite[2].body));
    }

    void pumpsWhileARequestWaits() {
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        bool posted = false;
        bool handledDuringRun = false;
        w.onPump = [&] {
            // An event posted now must be handled while the request still waits.
            if (posted) return;
            posted = true;
            // 采集 is disabled only while the crawl runs.
            QTimer::singleShot(0, &w, [&] { handledDuringRun = !w.enabled(Button::Crawl); });
        };
        setAddress(w, url("/__/wait?seconds=1"));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        QVERIFY(handledDuringRun);
        // The client pumps at least every 100 ms while it waits; a second's wait pumps often.
        QVERIFY2(w.pumpCount >= 5, qPrintable(QString::number(w.pumpCount)));
        QVERIFY(w.logText().ends_with("采集已经完成!"));
    }
};

int main(int argc, char** argv) {
    return sitegrab::testing::runGuiTests<WindowCommandsTest>(argc, argv);
}

#include "window_commands_test.moc"
