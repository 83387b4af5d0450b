// Crawls a page that the loopback server answers only after S seconds (default 10) from a
// click in the real window, while a 1 ms timer stands for the user's events; prints the
// largest gap between two handled timer events during the run.
//
//   build/gui_responsiveness_bench [seconds] [jobs]

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture_server.h"
#include "gui/main_window.h"
#include "temp_dir.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string seconds = argc > 1 ? argv[1] : "10";
    const int jobs = argc > 2 ? std::atoi(argv[2]) : 1;

    sitegrab::testing::FixtureServer server;
    sitegrab::testing::TempDir mirror;
    sitegrab::run::AppState state;
    sitegrab::gui::MainWindow window(state);
    state.mirrorRoot = mirror / "mirror";
    state.options.jobs = jobs;
    window.addressBox()->setText(QString::fromStdString(server.url("/__/wait?seconds=" + seconds)));
    window.show();

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 largestGap = 0;
    long handled = 0;
    QTimer tick;
    tick.setInterval(1);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        largestGap = std::max(largestGap, now - last);
        last = now;
        ++handled;
    });

    QTimer::singleShot(0, [&] {
        clock.start();
        tick.start();
        window.button(sitegrab::run::Button::Crawl)->click();
        tick.stop();
        const double runMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        std::printf(
            "wait %s s, -j %d: run %.0f ms, %ld timer events handled, largest gap %.2f ms\n",
            seconds.c_str(), jobs, runMs, handled, static_cast<double>(largestGap) / 1e6);
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
