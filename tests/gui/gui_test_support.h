#pragma once

// Shared by the window tests: a main that runs one Qt Test class on the offscreen platform, the
// real window with a hook inside its event pump, and clicks that go through the event queue.

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QString>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "gui/main_window.h"
#include "pump_hook.h"
#include "temp_dir.h"
#ifndef Q_MOC_RUN  // moc cannot read the core's identifiers in Chinese
#include "run/app_state.h"
#endif

namespace sitegrab::testing {

// The window as the program builds it; onPump runs inside every pumpEvents before the real
// event processing, so a test can queue a click that the pump then dispatches.
class ProbedWindow : public gui::MainWindow {
  public:
    using gui::MainWindow::MainWindow;

    int pumpCount = 0;
    std::function<void()> onPump;

    void pumpEvents() override {
        ++pumpCount;
        runPumpHook(onPump);
        gui::MainWindow::pumpEvents();
    }

    std::string logText() const { return log().toStdString(); }
    QString log() const { return logBox()->toPlainText(); }
    bool enabled(run::Button b) const { return button(b)->isEnabled(); }
};

// A fresh shared state and window per test, with the mirror in a temporary folder.
struct WindowFixture {
    TempDir dir;
    std::unique_ptr<run::AppState> state = std::make_unique<run::AppState>();
    std::unique_ptr<ProbedWindow> window = std::make_unique<ProbedWindow>(*state);

    WindowFixture() { state->mirrorRoot = dir / "采集网站"; }
    ~WindowFixture() {
        window.reset();
        state.reset();
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    std::string mirror(const std::string& rel) const { return state->mirrorRoot + "/" + rel; }
};

// Queued, so the click is dispatched by the next event processing, as a user's click would be.
inline void queueClick(QAbstractButton* button) {
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// The platform is chosen before QApplication exists; the help page's cache copy and the saved
// options go to temporary folders instead of the user's own (XDG_CONFIG_HOME also reaches a
// program the tests start).
template <typename Tests>
int runGuiTests(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TempDir cache;
    qputenv("XDG_CACHE_HOME", cache.str().c_str());
    TempDir config;
    qputenv("XDG_CONFIG_HOME", config.str().c_str());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qs(config.str()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qs(config.str()));
    QApplication application(argc, argv);
    Tests tests;
    return QTest::qExec(&tests, argc, argv);
}

}  // namespace sitegrab::testing
