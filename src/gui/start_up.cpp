#include "gui/start_up.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "gui/main_window.h"

namespace sitegrab::gui {
namespace {

void printUsage() { std::fputs("usage: sitegrab-gui [--screenshot FILE]\n", stderr); }

}  // namespace

void onWindowCreated(app::AppState& state) {
    state.mirrorRoot = app::mirrorRootFor(app::runDirectory());
}

int startUp(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sitegrab"));

    const QStringList arguments = QCoreApplication::arguments();
    QString screenshotFile;
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--screenshot")) {
        // Resolved now: a relative name means the folder the user started the program from.
        screenshotFile = QFileInfo(arguments.at(2)).absoluteFilePath();
    } else if (arguments.size() != 1) {
        printUsage();
        return 2;
    }

    // From here on relative paths resolve against the program's own folder, where the mirror is.
    std::error_code ignored;
    std::filesystem::current_path(app::runDirectory(), ignored);

    // The end-of-program clean-up is the state's own destruction: declared before the window,
    // it is released after the window has gone.
    app::AppState state;
    MainWindow window(state);
    if (!screenshotFile.isEmpty()) {
        // The window without its frame.
        if (window.grab().save(screenshotFile, "PNG")) return 0;
        std::fprintf(stderr, "sitegrab-gui: cannot write %s\n",
                     screenshotFile.toLocal8Bit().constData());
        return 1;
    }
    window.show();
    return QApplication::exec();
}

}  // namespace sitegrab::gui
