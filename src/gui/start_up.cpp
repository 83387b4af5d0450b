#include "gui/start_up.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QSettings>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "gui/main_window.h"
#include "gui/options_dialog.h"
#include "gui/window_options.h"
#include "run/malloc_settings.h"

namespace sitegrab::gui {
namespace {

void printUsage() {
    std::fputs("usage: sitegrab-gui [--screenshot FILE | --screenshot-options FILE]\n", stderr);
}

}  // namespace

void onWindowCreated(MainWindow& window) {
    QSettings settings(QString::fromLatin1(kSettingsOrganisation),
                       QString::fromLatin1(kSettingsApplication));
    window.applyOptions(loadOptions(settings));
}

int startUp(int argc, char** argv) {
    run::setUpMallocForRuns();
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganisation));
    QCoreApplication::setApplicationName(QString::fromLatin1(kSettingsApplication));

    const QStringList arguments = QCoreApplication::arguments();
    QString screenshotFile;
    bool screenshotOfOptions = false;
    if (arguments.size() == 3 && (arguments.at(1) == QLatin1String("--screenshot") ||
                                  arguments.at(1) == QLatin1String("--screenshot-options"))) {
        screenshotOfOptions = arguments.at(1) == QLatin1String("--screenshot-options");
        // Resolved now: a relative name means the folder the user started the program from.
        screenshotFile = QFileInfo(arguments.at(2)).absoluteFilePath();
    } else if (arguments.size() != 1) {
        printUsage();
        return 2;
    }

    // From here on relative paths resolve against the program's own folder, where the mirror is.
    std::error_code ignored;
    std::filesystem::current_path(run::runDirectory(), ignored);

    // The end-of-program clean-up is the state's own destruction: declared before the window,
    // it is released after the window has gone.
    run::AppState state;
    MainWindow window(state);
    if (!screenshotFile.isEmpty()) {
        // The window (or the dialog) without its frame.
        QWidget* shown = &window;
        if (screenshotOfOptions) {
            window.showOptions();
            shown = window.optionsDialog();
        }
        if (shown->grab().save(screenshotFile, "PNG")) return 0;
        std::fprintf(stderr, "sitegrab-gui: cannot write %s\n",
                     screenshotFile.toLocal8Bit().constData());
        return 1;
    }
    window.show();
    return QApplication::exec();
}

}  // namespace sitegrab::gui
