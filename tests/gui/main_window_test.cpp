// The window itself: its controls, size and place, the log and counter operations, the help
// page with the link label, start-up, and the screenshot options of the program.

#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <filesystem>

#include "gui/start_up.h"
#include "gui_test_support.h"

using sitegrab::run::Button;
using sitegrab::testing::qs;
using sitegrab::testing::TempDir;
using sitegrab::testing::WindowFixture;

namespace {

// Records what the link label asks the desktop to open, instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    // QDesktopServices calls this by its name "open", so it has to stay a slot that moc sees and
    // keep the QUrl parameter.
    void open(const QUrl& url) { opened.append(url); }
};

// The help page compiled into the program as a Qt resource, the reference for the copies on disk.
// A resource that cannot be opened gives an empty array, not an error.
QByteArray bundledHelp() {
    QFile file(QStringLiteral(":/sitegrab/help.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // The row's tag is the control's object name, which controls() reads back to find the widget.
    // The text column is compared for labels, buttons, the address line and the log; the two
    // browser rows leave it empty and unused.
    void controls_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        QTest::newRow("标签3") << "QLabel" << QRect(8, 8, 72, 24) << "首页地址:";
        QTest::newRow("编辑框_网址")
            << "QLineEdit" << QRect(79, 8, 280, 24) << "http://127.0.0.1:8000/";
        QTest::newRow("按钮1") << "QPushButton" << QRect(363, 8, 65, 24) << "采集";
        QTest::newRow("按钮3") << "QPushButton" << QRect(437, 7, 65, 24) << "停止";
        QTest::newRow("按钮2") << "QPushButton" << QRect(509, 7, 65, 24) << "下载";
        QTest::newRow("编辑框_信息") << "QPlainTextEdit" << QRect(8, 40, 568, 414) << "";
        QTest::newRow("标签_信息") << "QLabel" << QRect(8, 460, 568, 24) << "";
        QTest::newRow("超级链接框2") << "QLabel" << QRect(498, 465, 72, 16) << "交流博客";
        QTest::newRow("超文本浏览框2") << "QTextBrowser" << QRect(578, 6, 136, 474) << "";
        QTest::newRow("超文本浏览框1") << "QTextBrowser" << QRect(8, 488, 680, 105) << "";
    }

    void controls() {
        QFETCH(QString, className);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        WindowFixture f;
        const QString name = QString::fromUtf8(QTest::currentDataTag());
        auto* control = f.window->findChild<QWidget*>(name);
        QVERIFY2(control != nullptr, qPrintable(name));
        QVERIFY(control->inherits(className.toLatin1().constData()));
        // The geometry below is relative to the parent, so the expected rectangles are window
        // coordinates only while the control sits directly in the window.
        QCOMPARE(control->parentWidget(), f.window.get());
        QCOMPARE(control->geometry(), place);
        // A label may hold rich text, such as a link, so its text goes through a QTextDocument and
        // the visible words are compared, not the markup.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QTextDocument shown;
            shown.setHtml(label->text());
            QCOMPARE(shown.toPlainText(), text);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
            QVERIFY(button->isEnabled());
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), text);
            QVERIFY(edit->isEnabled() && !edit->isReadOnly());
        } else if (auto* log = qobject_cast<QPlainTextEdit*>(control)) {
            QCOMPARE(log->toPlainText(), text);
        }
    }

    void logBoxSettings() {
        WindowFixture f;
        QPlainTextEdit* log = f.window->logBox();
        QVERIFY(log->isReadOnly());
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void titleSizeAndFrame() {
        WindowFixture f;
        auto* window = f.window.get();
        QCOMPARE(window->windowTitle(),
                 QStringLiteral("锦帆整站下载器 - 自动下载网站所有内容（网页，图片，css，js等）"));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);

        window->show();
        // The frame size and the centred place are read after the window is really on screen;
        // before that the geometry need not be final.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The outer size is fixed whatever the frame; offscreen draws none.
        QCOMPARE(window->frameGeometry().size(), QSize(700, 624));
        // An equal minimum and maximum is what makes the window impossible to resize.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const QRect screen = window->screen()->availableGeometry();
        // QRect::center divides whole numbers, so an odd leftover between screen and window can
        // shift the centre by one pixel either way.
        QVERIFY(qAbs(window->frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(window->frameGeometry().center().y() - screen.center().y()) <= 1);
    }

    void appendLogTakesTextUnchanged() {
        WindowFixture f;
        auto& w = *f.window;
        w.appendLog("开始采集...http://h/      采集完成√\r\n");
        w.appendLog("采集已经完成!");
        w.appendLog("开始采集...http://h/a b\r\n\r\n");
        w.appendLog("");
        w.appendLog("tail");
        // One break per CR LF, none of the log's own; the closing line runs on into the next.
        QCOMPARE(w.log(), QStringLiteral("开始采集...http://h/      采集完成√\n"
                                         "采集已经完成!开始采集...http://h/a b\n\ntail"));
        // The expected text holds three line breaks, one after the first entry and two after the
        // third, which makes four blocks. The empty entry adds none.
        QCOMPARE(w.logBox()->blockCount(), 4);
    }

    void appendLogReturnsCaretToTheEnd() {
        WindowFixture f;
        auto& w = *f.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Enough lines to overflow the box, so that the scroll bar has a range and the caret's
        // place in view means something.
        for (int i = 0; i < 200; ++i) w.appendLog("line " + std::to_string(i) + "\r\n");
        QPlainTextEdit* box = w.logBox();
        const auto caretInView = [box] {
            return box->viewport()->rect().contains(box->cursorRect());
        };
        QScrollBar* bar = box->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QVERIFY(caretInView());

        // The user scrolls up and clicks into the first line.
        bar->setValue(0);
        QTest::mouseClick(w.logBox()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        QVERIFY(w.logBox()->textCursor().position() < 10);
        w.appendLog("after click\r\n");
        QVERIFY(w.log().endsWith(QStringLiteral("line 199\nafter click\n")));
        QVERIFY(w.log().startsWith(QStringLiteral("line 0\nline 1\n")));
        // A cursor position counts each block break as one character, just as the plain text does,
        // so the end of the text equals its size.
        QCOMPARE(w.logBox()->textCursor().position(), w.log().size());
        QVERIFY(caretInView());
        QVERIFY(bar->value() > 0);

        // A selection the user made is left intact in the text, not replaced.
        w.logBox()->selectAll();
        const QString before = w.log();
        w.appendLog("x");
        QCOMPARE(w.log(), before + "x");
    }

    void counterLineReplacesTheLabel() {
        WindowFixture f;
        auto& w = *f.window;
        w.setCounterLine("已采集网页:0 图片:0 FLASH:0 压缩文件:0 执行文件:0 未知文件:0");
        // The second call has to replace the first line, and the markup in it has to appear as
        // typed. With automatic text format the label would take it for rich text and show a bold
        // x.
        w.setCounterLine("已采集网页:1 图片:2 <b>x</b>");
        QCOMPARE(w.counterLabel()->text(), QStringLiteral("已采集网页:1 图片:2 <b>x</b>"));
        QCOMPARE(w.counterLabel()->textFormat(), Qt::PlainText);
    }

    void setDisabledSwitchesEachButton() {
        WindowFixture f;
        auto& w = *f.window;
        for (Button b : {Button::Crawl, Button::Download, Button::Stop}) {
            w.setDisabled(b, true);
            QVERIFY(!w.enabled(b));
            w.setDisabled(b, false);
            QVERIFY(w.enabled(b));
        }
        // The address comes back with its spaces and without any check, so whoever reads it has to
        // deal with both.
        w.addressBox()->setText(QStringLiteral("  not an address "));
        QCOMPARE(w.addressText(), std::string("  not an address "));
    }

    // Builds state and window by hand, because WindowFixture overwrites mirrorRoot after its
    // window exists and would hide the value the window set. The state is declared first so that
    // it outlives the window.
    void mirrorRootIsSetWhenTheWindowExists() {
        const std::string expected = sitegrab::run::mirrorRootFor(sitegrab::run::runDirectory());
        // An earlier run of the program may have left this folder behind, so the test compares
        // before and after instead of demanding that it be absent.
        const bool existedBefore = std::filesystem::exists(expected);
        sitegrab::run::AppState state;
        sitegrab::gui::MainWindow window(state);
        QCOMPARE(state.mirrorRoot, expected);
        // Nothing is created before the first page is written.
        QCOMPARE(std::filesystem::exists(expected), existedBefore);
    }

    void panesAndLinkShowTheHelpPage() {
        WindowFixture f;
        auto& w = *f.window;
        const QUrl help = w.helpUrl();
        QVERIFY(help.isLocalFile());
        // The page on disk is compared byte for byte with the built-in one, so a stale or cut copy
        // is noticed.
        QCOMPARE(fileBytes(help.toLocalFile()), bundledHelp());
        for (const char* name : {"超文本浏览框1", "超文本浏览框2"}) {
            auto* pane = w.findChild<QTextBrowser*>(QString::fromUtf8(name));
            QCOMPARE(pane->source(), help);
            QVERIFY(pane->toPlainText().contains(QStringLiteral("采集网站")));
        }

        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* link = w.findChild<QLabel*>(QStringLiteral("超级链接框2"));
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(8, link->height() / 2));
        // Removed before the comparison, because a failing QCOMPARE returns at once and would
        // leave a handler pointing at the destroyed recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.opened, QList<QUrl>{help});
    }

    void helpPageLookup_data() {
        QTest::addColumn<QString>("copyAt");  // where a help.html lies, relative to bin/
        QTest::addColumn<QString>("expected");
        QTest::newRow("beside the program") << "help.html"
                                            << "bin/help.html";
        QTest::newRow("installed under share") << "../share/sitegrab/help.html"
                                               << "share/sitegrab/help.html";
        QTest::newRow("no copy: the cache") << ""
                                            << "";
    }

    void helpPageLookup() {
        QFETCH(QString, copyAt);
        QFETCH(QString, expected);
        TempDir prefix;
        // A program folder inside a temporary prefix, so that ../share leads to the same prefix
        // and not to anything installed on the machine.
        const QString bin = qs(prefix / "bin");
        std::filesystem::create_directories(bin.toStdString());
        if (!copyAt.isEmpty()) {
            sitegrab::testing::writeFileBytes((bin + "/" + copyAt).toStdString(), "own copy");
        }
        const QUrl url = sitegrab::gui::helpPageUrl(bin.toStdString());
        QVERIFY(url.isLocalFile());
        if (expected.isEmpty()) {
            // runGuiTests pointed XDG_CACHE_HOME at a temporary folder, so the fallback copy lands
            // there and not in the user's cache.
            QCOMPARE(url.toLocalFile(),
                     qEnvironmentVariable("XDG_CACHE_HOME") + "/sitegrab/help.html");
            QCOMPARE(fileBytes(url.toLocalFile()), bundledHelp());
        } else {
            // The canonical path drops .. and symbolic links, so "bin/../share/sitegrab/help.html"
            // is expected as "share/sitegrab/help.html" under the real prefix. It is empty for a
            // file that does not exist, hence the copy is written first.
            QCOMPARE(url.toLocalFile(),
                     QFileInfo(qs(prefix.str()) + "/" + expected).canonicalFilePath());
        }
    }

    void screenshotOption() {
        TempDir dir;
        QProcess program;
        program.setWorkingDirectory(qs(dir.str()));
        // Starts from this process's environment, so the child also inherits the temporary
        // XDG_CONFIG_HOME and does not read the user's saved options. The two inserts replace what
        // was there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), qs(dir / "cache"));
        program.setProcessEnvironment(env);

        // A relative name is the caller's folder, not the program's own.
        program.start(QStringLiteral(SITEGRAB_GUI_PROGRAM),
                      {QStringLiteral("--screenshot"), QStringLiteral("shot.png")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // A file that is missing or no image loads as a null QImage of size 0 x 0, so the size
        // check also proves that the file was written.
        const QImage shot(qs(dir / "shot.png"));
        QCOMPARE(shot.size(), QSize(700, 624));

        // The options dialog instead of the window.
        program.start(QStringLiteral(SITEGRAB_GUI_PROGRAM),
                      {QStringLiteral("--screenshot-options"), QStringLiteral("options.png")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        const QImage options(qs(dir / "options.png"));
        QVERIFY(options.width() >= 400 && options.height() >= 100);
        // A different size shows that the dialog was drawn and not the main window again, which is
        // 700 x 624.
        QVERIFY(options.size() != shot.size());

        // The exit codes tell the cases apart: 0 for a written picture, 1 when the picture cannot
        // be written, here for want of its folder, and 2 for an unknown option.
        program.start(QStringLiteral(SITEGRAB_GUI_PROGRAM),
                      {QStringLiteral("--screenshot"), qs(dir / "missing/dir/x.png")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 1);

        program.start(QStringLiteral(SITEGRAB_GUI_PROGRAM), {QStringLiteral("--bogus")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 2);
    }
};

// qExec returns the number of failed tests, so the process ends with 0 when none failed.
int main(int argc, char** argv) {
    return sitegrab::testing::runGuiTests<MainWindowTest>(argc, argv);
}

#include "main_window_test.moc"
