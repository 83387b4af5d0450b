#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <iterator>
#include <utility>

#include "gui/options_dialog.h"
#include "gui/start_up.h"

namespace sitegrab::gui {
namespace {

const char* const kBundledHelp = ":/sitegrab/help.html";

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename Widget>
Widget* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QString failuresEntryText(std::size_t count) {
    return QStringLiteral("失败的请求 (%1)").arg(count);
}

QString workText(run::FailedWork work) {
    switch (work) {
        case run::FailedWork::Page:
            return QStringLiteral("网页");
        case run::FailedWork::File:
            return QStringLiteral("文件");
        case run::FailedWork::Robots:
            return QStringLiteral("robots.txt");
    }
    return {};
}

// Why the run could not begin, in the window's words: the console's way out (--fresh) is not
// the window's.
std::string refusalText(const session::Refusal& refusal, const std::string& mirrorRoot) {
    if (refusal.nothingRecorded) return mirrorRoot + " 中没有运行记录";
    return refusal.reason;
}

// The client size that makes the framed window kOuterWidth x kOuterHeight.
QSize clientSizeFor(const QMargins& frame) {
    return {kOuterWidth - frame.left() - frame.right(),
            kOuterHeight - frame.top() - frame.bottom()};
}

}  // namespace

QUrl helpPageUrl(const std::string& runDir) {
    if (!runDir.empty()) {
        const QString dir = QString::fromStdString(runDir);
        // Beside the program in the build tree; under share/ once installed.
        for (const QString& candidate :
             {dir + "/help.html", dir + "/" SITEGRAB_HELP_RELDIR "/help.html"}) {
            const QFileInfo info(candidate);
            if (info.isFile()) return QUrl::fromLocalFile(info.canonicalFilePath());
        }
    }
    // A browser cannot read the bundled copy, so give it a file of its own.
    const QString cacheBase =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString cacheDir = cacheBase + "/sitegrab";
    QFile bundled(QString::fromLatin1(kBundledHelp));
    if (!cacheBase.isEmpty() && QDir().mkpath(cacheDir) && bundled.open(QIODevice::ReadOnly)) {
        QSaveFile copy(cacheDir + "/help.html");
        if (copy.open(QIODevice::WriteOnly) && copy.write(bundled.readAll()) == bundled.size() &&
            copy.commit()) {
            return QUrl::fromLocalFile(copy.fileName());
        }
    }
    return QUrl(QStringLiteral("qrc") + QString::fromLatin1(kBundledHelp));
}

MainWindow::MainWindow(run::AppState& state, MirrorPlaces places, QWidget* parent)
    : QWidget(parent),
      state_(state),
      run_(state),
      helpUrl_(helpPageUrl(run::runDirectory())),
      places_(std::move(places)) {
    setWindowTitle(fromUtf8(kWindowTitle));
    // Minimise and close, no maximise: the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    addressLabel_ = place<QLabel>(this, "标签3", 8, 8, 72, 24);
    addressLabel_->setText(QStringLiteral("首页地址:"));

    address_ = place<QLineEdit>(this, "编辑框_网址", 79, 8, 280, 24);
    address_->setText(fromUtf8(kDefaultAddress));

    crawlButton_ = place<QPushButton>(this, "按钮1", 363, 8, 65, 24);
    crawlButton_->setText(QStringLiteral("采集"));
    stopButton_ = place<QPushButton>(this, "按钮3", 437, 7, 65, 24);
    stopButton_->setText(QStringLiteral("停止"));
    downloadButton_ = place<QPushButton>(this, "按钮2", 509, 7, 65, 24);
    downloadButton_->setText(QStringLiteral("下载"));

    log_ = place<QPlainTextEdit>(this, "编辑框_信息", 8, 40, 568, 414);
    log_->setReadOnly(true);
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // URLs have no spaces; they must still wrap at the box's width.
    log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The log only grows and is never edited: an undo history would double its memory.
    log_->setUndoRedoEnabled(false);
    // The file labels are padded for a Chinese character taking two columns; a font where it
    // does lines the URLs up.
    QFont logFont(QStringLiteral("Noto Sans Mono CJK SC"));
    logFont.setStyleHint(QFont::TypeWriter);
    log_->setFont(logFont);

    counter_ = place<QLabel>(this, "标签_信息", 8, 460, 568, 24);
    counter_->setTextFormat(Qt::PlainText);

    link_ = place<QLabel>(this, "超级链接框2", 498, 465, 72, 16);
    link_->setTextFormat(Qt::RichText);
    link_->setText(QStringLiteral("<a href=\"%1\">交流博客</a>")
                       .arg(helpUrl_.toString(QUrl::FullyEncoded).toHtmlEscaped()));
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link_, &QLabel::linkActivated, this,
            [this](const QString&) { QDesktopServices::openUrl(helpUrl_); });

    // The side pane reaches past the right edge of the client area and is cut off there.
    sidePane_ = place<QTextBrowser>(this, "超文本浏览框2", 578, 6, 136, 474);
    bottomPane_ = place<QTextBrowser>(this, "超文本浏览框1", 8, 488, 680, 105);
    for (QTextBrowser* pane : {sidePane_, bottomPane_}) {
        pane->setOpenExternalLinks(true);
        pane->setSource(helpUrl_);
    }

    connect(crawlButton_, &QPushButton::clicked, this,
            [this] { runTracked([this] { crawlWithState(false); }); });
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        stopAsked_ = true;
        run_.stop(*this);
    });
    connect(downloadButton_, &QPushButton::clicked, this,
            [this] { runTracked([this] { downloadWithState(); }); });

    // Until the window system has framed the window its frame is unknown; fitOuterSize
    // corrects the client size once it is.
    setFixedSize(clientSizeFor(QMargins()));
    centreOnScreen();

    failuresAction_ = new QAction(failuresEntryText(state_.tally.failures().size()), this);
    connect(failuresAction_, &QAction::triggered, this, [this] { showFailures(); });
    optionsAction_ = new QAction(QStringLiteral("选项..."), this);
    // Ctrl+, as in most programs' preferences; no control of the window takes it.
    optionsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    optionsAction_->setShortcutContext(Qt::WindowShortcut);
    connect(optionsAction_, &QAction::triggered, this, [this] { showOptions(); });
    addAction(optionsAction_);
    resumeAction_ = new QAction(QStringLiteral("继续"), this);
    resumeAction_->setObjectName(QStringLiteral("继续"));
    connect(resumeAction_, &QAction::triggered, this, [this] { resumeRun(); });
    updateAction_ = new QAction(QStringLiteral("更新镜像"), this);
    updateAction_->setObjectName(QStringLiteral("更新镜像"));
    connect(updateAction_, &QAction::triggered, this, [this] { updateMirror(); });
    // Free when 继续 is: no command runs.
    connect(resumeAction_, &QAction::changed, updateAction_,
            [this] { updateAction_->setEnabled(resumeAction_->isEnabled()); });
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = createLogMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(log_->viewport()->mapToGlobal(at));
    });
    // The log stays as it always was; the count and the list follow each failure as it happens.
    state_.tally.setFailureObserver(
        [this](const run::FailureRecord& record) { noteFailure(record); });
    state_.tally.setWithdrawObserver([this](std::size_t index) { dropFailure(index); });

    state_.httpClient.setPumpEvents([this] { pumpEvents(); });
    onWindowCreated(*this);
}

MainWindow::~MainWindow() {
    state_.tally.setFailureObserver(nullptr);
    state_.tally.setWithdrawObserver(nullptr);
    state_.httpClient.setPumpEvents(nullptr);
}

QMenu* MainWindow::createLogMenu() {
    QMenu* menu = log_->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(failuresAction_);
    menu->addAction(optionsAction_);
    menu->addAction(resumeAction_);
    menu->addAction(updateAction_);
    return menu;
}

void MainWindow::showOptions() {
    if (optionsDialog_ == nullptr) {
        optionsDialog_ = new OptionsDialog(this);
        // 继续 and 更新镜像 in the dialog: enabled as their actions are, and those actions.
        const auto standFor = [this](QPushButton* button, QAction* action) {
            button->setEnabled(action->isEnabled());
            connect(action, &QAction::changed, button,
                    [button, action] { button->setEnabled(action->isEnabled()); });
            connect(button, &QPushButton::clicked, this, [this, action] {
                // The dialog's unsaved choices are left as they are; the run is the recorded one.
                optionsDialog_->reject();
                action->trigger();
            });
        };
        standFor(optionsDialog_->resumeButton(), resumeAction_);
        standFor(optionsDialog_->updateButton(), updateAction_);
        connect(optionsDialog_, &QDialog::accepted, this, [this] {
            const WindowOptions chosen = optionsDialog_->choices();
            QSettings settings(QString::fromLatin1(kSettingsOrganisation),
                               QString::fromLatin1(kSettingsApplication));
            saveOptions(settings, chosen);
            applyOptions(chosen);
        });
    }
    // Reopened while still open, it keeps what the user has typed so far.
    if (!optionsDialog_->isVisible()) {
        optionsDialog_->setChoices(options_, defaultMirrorFolder());
    }
    optionsDialog_->show();
    optionsDialog_->raise();
    optionsDialog_->activateWindow();
}

void MainWindow::applyOptions(const WindowOptions& options) {
    options_ = options;
    // A run keeps the rules and the mirror it started with.
    if (runDepth_ > 0) {
        optionsPending_ = true;
        return;
    }
    applyOptionsNow();
}

void MainWindow::applyOptionsNow() {
    optionsPending_ = false;
    // Chosen now, they stand for the next run instead of those before a resume.
    optionsBeforeResume_.reset();
    copyChoicesInto(options_, state_.options);
    const MirrorChoice choice =
        mirrorRootChoice(options_.mirrorFolder, places_,
                         [](const QString& path) { return QFileInfo(path).isDir(); });
    state_.mirrorRoot = choice.root;
    if (choice.reason == MirrorReason::ProgramFolderReadOnly) {
        if (readOnlyNoticeGiven_) return;
        readOnlyNoticeGiven_ = true;
    }
    const std::string notice = mirrorNotice(choice);
    if (!notice.empty()) appendLog(notice);
}

QString MainWindow::defaultMirrorFolder() const {
    const MirrorChoice choice =
        mirrorRootChoice(QString(), places_, [](const QString&) { return false; });
    return QFileInfo(QString::fromStdString(choice.root)).path();
}

void MainWindow::runTracked(const std::function<void()>& command) {
    ++runDepth_;
    resumeAction_->setEnabled(false);
    command();
    --runDepth_;
    if (runDepth_ == 0) resumeAction_->setEnabled(crawlButton_->isEnabled());
    if (runDepth_ == 0 && optionsPending_) applyOptionsNow();
}

void MainWindow::crawlWithState(bool resumed) {
    const auto crawl = [this] {
        run_.crawl(*this);
        // With -k the mirror must read right even if no download follows: links to
        // files not fetched yet point at the web until the download stores them.
        if (!closeRequested()) run_.settle();
    };
    if (runDepth_ > 1) {
        run_.apart(crawl);
        return;
    }
    stopAsked_ = false;
    if (!resumed && !beginFreshRun()) return;
    crawl();
    endRun();
}

void MainWindow::downloadWithState() {
    const auto download = [this] { run_.download(*this); };
    if (runDepth_ > 1) {
        run_.apart(download);
        return;
    }
    stopAsked_ = false;
    download();
    endRun();
}

bool MainWindow::beginFreshRun() {
    if (optionsBeforeResume_) {
        state_.options = *optionsBeforeResume_;
        optionsBeforeResume_.reset();
    }
    state_.options.earlierRun = run::EarlierRun::Replace;
    state_.options.update = false;  // only 更新镜像 updates
    const session::Begun begun = run_.begin(addressText());
    if (begun.refusal && begun.refusal->usage) {
        // What was asked cannot be done here (--render without Chromium): nothing begins.
        appendLog("无法采集: " + refusalText(*begun.refusal, state_.mirrorRoot) + "\r\n");
        return false;
    }
    beginAccess(begun);
    if (begun.refusal) {
        // A state this build cannot read is left for a later one; the crawl goes on without.
        appendLog("运行记录无法保存: " + refusalText(*begun.refusal, state_.mirrorRoot) + "\r\n");
        return true;
    }
    if (!begun.logLine.empty()) appendLog(begun.logLine);
    return true;
}

void MainWindow::beginAccess(const session::Begun& begun) {
    for (const std::string& warning : begun.warnings) appendLog("注意: " + warning + "\r\n");
    run::RunOptions& options = state_.options;
    if (options.profile != run::LinkProfile::Web || options.httpUser.empty() ||
        !options.httpPassword.empty()) {
        return;
    }
    const QString user = QString::fromStdString(options.httpUser);
    std::optional<QString> password;
    if (askPassword_) {
        password = askPassword_(user);
    } else {
        bool given = false;
        const QString typed = QInputDialog::getText(this, QStringLiteral("登录"),
                                                    QStringLiteral("用户 %1 的密码:").arg(user),
                                                    QLineEdit::Password, QString(), &given);
        if (given) password = typed;
    }
    if (!password) return;
    options.httpPassword = password->toStdString();
    options.passwordWanted = true;
    // Held for the program's life, so the next run does not ask again; never saved.
    options_.httpPassword = options.httpPassword;
    options_.passwordWanted = true;
}

void MainWindow::endRun() {
    const std::string error = run_.end(stopAsked_ || closeRequested(), this);
    if (!error.empty() && !closeRequested()) appendLog("运行记录无法保存: " + error + "\r\n");
    const std::string cookies = run_.saveCookies();
    if (!cookies.empty() && !closeRequested()) appendLog("注意: " + cookies + "\r\n");
}

void MainWindow::resumeRun() { carryOnRecorded(Recorded::Resume); }

void MainWindow::updateMirror() { carryOnRecorded(Recorded::Update); }

void MainWindow::carryOnRecorded(Recorded how) {
    if (runDepth_ > 0) return;
    const bool update = how == Recorded::Update;
    runTracked([this, update] {
        const run::RunOptions before = state_.options;
        if (update) state_.options.update = true;
        state_.options.earlierRun = update ? run::EarlierRun::Replace : run::EarlierRun::Resume;
        const session::Begun begun = run_.begin({});
        if (begun.refusal) {
            state_.options = before;
            appendLog((update ? "无法更新: " : "无法继续: ") +
                      refusalText(*begun.refusal, state_.mirrorRoot) + "\r\n");
            return;
        }
        // The recorded options stand for the run; the window's come back for the next one.
        if (!optionsBeforeResume_) optionsBeforeResume_ = before;
        if (update) optionsBeforeResume_->update = false;
        reloadFailures();
        address_->setText(fromUtf8(begun.startUrl));
        appendLog(begun.logLine);
        beginAccess(begun);
        if (update) {
            crawlWithState(true);
            if (!stopAsked_ && !closeRequested()) downloadWithState();
        } else if (begun.phase == run::RunPhase::Crawl) {
            crawlWithState(true);
        } else {
            downloadWithState();
        }
    });
}

void MainWindow::reloadFailures() {
    // The resume put the recorded run's failures in place of this window's.
    failuresAction_->setText(failuresEntryText(state_.tally.failures().size()));
    if (failuresTable_ != nullptr) {
        failuresTable_->setRowCount(0);
        for (const run::FailureRecord& record : state_.tally.failures()) addFailureRow(record);
    }
}

void MainWindow::showFailures() {
    if (failuresDialog_ == nullptr) {
        failuresDialog_ = new QDialog(this);
        failuresDialog_->setObjectName(QStringLiteral("失败的请求"));
        failuresDialog_->setWindowTitle(QStringLiteral("失败的请求"));
        failuresDialog_->resize(680, 360);
        failuresTable_ = new QTableWidget(0, 3, failuresDialog_);
        failuresTable_->setHorizontalHeaderLabels(
            {QStringLiteral("网址"), QStringLiteral("类型"), QStringLiteral("原因")});
        failuresTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        failuresTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
        failuresTable_->horizontalHeader()->setStretchLastSection(true);
        failuresTable_->verticalHeader()->setVisible(false);
        auto* copy = new QAction(QStringLiteral("复制"), failuresTable_);
        copy->setShortcut(QKeySequence::Copy);
        connect(copy, &QAction::triggered, this, [this] { copyFailures(); });
        failuresTable_->addAction(copy);
        failuresTable_->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, failuresDialog_);
        QPushButton* copyButton =
            buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
        connect(copyButton, &QPushButton::clicked, this, [this] { copyFailures(); });
        connect(buttons, &QDialogButtonBox::rejected, failuresDialog_, &QDialog::hide);
        auto* layout = new QVBoxLayout(failuresDialog_);
        layout->addWidget(failuresTable_);
        layout->addWidget(buttons);
        for (const run::FailureRecord& record : state_.tally.failures()) addFailureRow(record);
    }
    failuresDialog_->show();
    failuresDialog_->raise();
}

void MainWindow::noteFailure(const run::FailureRecord& record) {
    run_.recordFailure(record);
    failuresAction_->setText(failuresEntryText(state_.tally.failures().size()));
    if (failuresTable_ != nullptr) addFailureRow(record);
}

void MainWindow::dropFailure(std::size_t index) {
    failuresAction_->setText(failuresEntryText(state_.tally.failures().size()));
    if (failuresTable_ != nullptr && index < static_cast<std::size_t>(failuresTable_->rowCount())) {
        failuresTable_->removeRow(static_cast<int>(index));
    }
}

void MainWindow::addFailureRow(const run::FailureRecord& record) {
    const int row = failuresTable_->rowCount();
    failuresTable_->insertRow(row);
    failuresTable_->setItem(row, 0, new QTableWidgetItem(fromUtf8(record.url)));
    failuresTable_->setItem(row, 1, new QTableWidgetItem(workText(record.work)));
    failuresTable_->setItem(row, 2, new QTableWidgetItem(fromUtf8(record.reason)));
}

// The selected rows, or every row when none is selected, as tab-separated lines.
void MainWindow::copyFailures() {
    QList<int> rows;
    for (const QModelIndex& index : failuresTable_->selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    if (rows.isEmpty()) {
        for (int row = 0; row < failuresTable_->rowCount(); ++row) rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    QString text;
    for (const int row : rows) {
        for (int column = 0; column < 3; ++column) {
            if (column > 0) text += QLatin1Char('\t');
            text += failuresTable_->item(row, column)->text();
        }
        text += QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
}

std::string MainWindow::addressText() { return address_->text().toStdString(); }

QPushButton* MainWindow::button(run::Button which) const {
    switch (which) {
        case run::Button::Crawl:
            return crawlButton_;
        case run::Button::Download:
            return downloadButton_;
        case run::Button::Stop:
            return stopButton_;
    }
    return nullptr;
}

void MainWindow::setDisabled(run::Button which, bool disabled) {
    if (QPushButton* target = button(which)) target->setEnabled(!disabled);
}

void MainWindow::appendLog(std::string_view text) {
    QString added = fromUtf8(text);
    // Each CR LF is one line break; QPlainTextEdit would also break at a lone CR.
    added.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QTextCursor cursor = log_->textCursor();
    cursor.movePosition(QTextCursor::End);
    log_->setTextCursor(cursor);
    log_->ensureCursorVisible();
    log_->insertPlainText(added);
    log_->ensureCursorVisible();
}

void MainWindow::setCounterLine(std::string_view text) { counter_->setText(fromUtf8(text)); }

void MainWindow::pumpEvents() {
    // A quit posted by closing the window ends the main loop once the run has unwound.
    QCoreApplication::processEvents();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A running command sees the flag after its next pump and unwinds without a closing line;
    // when none runs, nothing reads it.
    closeRequested_ = true;
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitOuterSize();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A window manager frames the window after it is shown and moves it as it does.
    fitOuterSize();
}

void MainWindow::fitOuterSize() {
    const QWindow* handle = windowHandle();
    if (handle == nullptr) return;
    const QSize client = clientSizeFor(handle->frameMargins());
    if (client == size() || client.width() <= 0 || client.height() <= 0) return;
    setFixedSize(client);
    centreOnScreen();
}

void MainWindow::centreOnScreen() {
    const QScreen* target = screen();
    if (target == nullptr) return;
    QRect outer(QPoint(0, 0), QSize(kOuterWidth, kOuterHeight));
    outer.moveCenter(target->availableGeometry().center());
    move(outer.topLeft());
}

}  // namespace sitegrab::gui
