#pragma once

// The desktop window: the window operations of the core on Qt widgets, and the three command
// buttons wired to the crawl, stop and download commands.

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/window_options.h"

// moc cannot read the core's identifiers in Chinese, and needs nothing from these headers.
#ifndef Q_MOC_RUN
#include "run/app_state.h"
#include "run/window_ops.h"
#include "session/run.h"
#endif

class QAction;
class QCloseEvent;
class QDialog;
class QMenu;
class QTableWidget;
class QLabel;
class QLineEdit;
class QMoveEvent;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QTextBrowser;

namespace sitegrab::gui {

class OptionsDialog;

// The outer size of the window, frame included.
inline constexpr int kOuterWidth = 700;
inline constexpr int kOuterHeight = 624;
inline constexpr std::string_view kWindowTitle =
    "锦帆整站下载器 - 自动下载网站所有内容（网页，图片，css，js等）";
inline constexpr std::string_view kDefaultAddress = "http://127.0.0.1:8000/";

// The help page shown in both panes and opened by the link label: the copy installed beside
// the program, or else the bundled copy written to the user's cache folder, or else the
// bundled copy itself (which only the panes can show).
QUrl helpPageUrl(const std::string& runDir);

class MainWindow : public QWidget, public run::WindowOps {
    Q_OBJECT

  public:
    // Hooks itself into state.httpClient as the event pump and runs onWindowCreated. places
    // tells where the mirror may go.
    explicit MainWindow(run::AppState& state, MirrorPlaces places = systemMirrorPlaces(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    std::string addressText() override;
    void setDisabled(run::Button button, bool disabled) override;
    void appendLog(std::string_view text) override;
    void setCounterLine(std::string_view text) override;
    void pumpEvents() override;
    bool closeRequested() const override { return closeRequested_; }

    QPushButton* button(run::Button which) const;
    QPlainTextEdit* logBox() const { return log_; }
    QLineEdit* addressBox() const { return address_; }
    QLabel* counterLabel() const { return counter_; }
    QUrl helpUrl() const { return helpUrl_; }

    // The log's context menu: the standard entries, "失败的请求 (N)", which opens the list
    // of failed requests and stores of this run, "选项...", which opens the options dialog, and
    // "继续".
    QMenu* createLogMenu();
    QAction* failuresAction() const { return failuresAction_; }
    // The list, once opened: one row a record (URL, kind, reason), copyable.
    QTableWidget* failuresTable() const { return failuresTable_; }
    void showFailures();

    // "选项..." (Ctrl+,): the options dialog, created on first use. Its OK saves the choices and
    // applies them, at once or, while a command runs, when the command has ended.
    QAction* optionsAction() const { return optionsAction_; }
    OptionsDialog* optionsDialog() const { return optionsDialog_; }
    void showOptions();
    const WindowOptions& options() const { return options_; }
    // Makes options the window's choices and applies them to the state (at the end of a
    // running command); does not save them.
    void applyOptions(const WindowOptions& options);

    // "继续": resumes the run recorded in the mirror folder in use (the address from the record)
    // where it was, the crawl or the download, as the console's --resume does. With no record,
    // or one that cannot be read, one line on the log says so and nothing is changed. Disabled
    // while a command runs; the options dialog has a button for it too.
    QAction* resumeAction() const { return resumeAction_; }
    void resumeRun();
    // "更新镜像": updates the mirror recorded in the folder in use (the address and options from
    // the record), its crawl and then its download, as the console's --update does. Without a
    // record one line says so. Enabled as 继续 is; the options dialog has a button for it too.
    QAction* updateAction() const { return updateAction_; }
    void updateMirror();

    // Asked for the password of a login when a run that needs one begins (the web profile, a
    // user, no password given): the answer is held for this program's life, never saved; none
    // lets the run go on without. A dialog with a password field unless a test hands in its own.
    using PasswordAsker = std::function<std::optional<QString>(const QString& user)>;
    void setPasswordAsker(PasswordAsker asker) { askPassword_ = std::move(asker); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    // Resizes the client area so the frame (known only once the window is shown) fits the
    // outer size, and centres the window whenever the size changed.
    void fitOuterSize();
    void centreOnScreen();
    // Kept in the run's state, counted in the menu and listed; the log stays as it always was.
    void noteFailure(const run::FailureRecord& record);
    // A resumed run's failure taken back, as its work is tried again.
    void dropFailure(std::size_t index);
    void addFailureRow(const run::FailureRecord& record);
    void copyFailures();
    // Runs a crawl or download command; choices accepted meanwhile are applied at its end.
    void runTracked(const std::function<void()>& command);
    void applyOptionsNow();
    // The crawl and download commands with the run's state kept in the mirror, as the console
    // keeps it; resumed: the run was just resumed by resumeRun.
    void crawlWithState(bool resumed);
    void downloadWithState();
    // 继续 and 更新镜像: the run recorded in the mirror, resumed where it was or updated.
    enum class Recorded { Resume, Update };
    void carryOnRecorded(Recorded how);
    // A new run for a new crawl; the crawl goes on without a state when none can be made. False
    // when the run is refused as it was asked (nothing begins).
    bool beginFreshRun();
    // What a run that just began says of its way in (the cookies file's bad lines, a secret a
    // resumed run lacks), and its password asked for where it needs one.
    void beginAccess(const session::Begun& begun);
    // The run's status once a command has ended, and its cookies saved where it saves them.
    void endRun();
    // The count and the list of failures anew, once a resume has put back the recorded ones.
    void reloadFailures();
    // The folder that holds 采集网站 when none is chosen.
    QString defaultMirrorFolder() const;

    run::AppState& state_;
    session::Run run_;
    QUrl helpUrl_;
    QLabel* addressLabel_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* crawlButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* link_ = nullptr;
    QTextBrowser* sidePane_ = nullptr;
    QTextBrowser* bottomPane_ = nullptr;
    QAction* failuresAction_ = nullptr;
    QDialog* failuresDialog_ = nullptr;
    QTableWidget* failuresTable_ = nullptr;
    QAction* optionsAction_ = nullptr;
    OptionsDialog* optionsDialog_ = nullptr;
    QAction* resumeAction_ = nullptr;
    QAction* updateAction_ = nullptr;
    // The state's options stand for a resumed run; these are put back for the next new crawl.
    std::optional<run::RunOptions> optionsBeforeResume_;
    bool stopAsked_ = false;  // the stop button, since the current command began
    MirrorPlaces places_;
    WindowOptions options_;
    int runDepth_ = 0;  // a command can start inside another's event pump
    bool optionsPending_ = false;
    bool readOnlyNoticeGiven_ = false;
    bool closeRequested_ = false;
    PasswordAsker askPassword_;
};

}  // namespace sitegrab::gui
