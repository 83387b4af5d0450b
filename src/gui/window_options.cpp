/*
 * Moves the options dialog's choices between the settings store and memory, and decides which
 * folder takes the mirror. Loading and saving both go through the run option table, while the
 * mirror folder travels separately under a key of its own. mirrorRootChoice picks the root from a
 * MirrorPlaces value that carries its own writability test, and mirrorNotice turns the reason it
 * gives into a log line.
 */
#include "gui/window_options.h"

#include <unistd.h>

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

#include "run/option_table.h"

namespace sitegrab::gui {
namespace {

const QString kMirrorFolderKey = QStringLiteral("options/mirrorFolder");

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString settingText(std::string_view longName, const run::RunOptions& options) {
    return QString::fromStdString(run::optionNamed(longName).settingText(options));
}

WindowOptions loadOptions(QSettings& settings) {
    WindowOptions options;
    // A key the file lacks gives an invalid QVariant, whose text is "", so readSettings gets the
    // same answer for a missing setting as for an empty one.
    run::readSettings(options, [&settings](std::string_view key) {
        return settings.value(fromUtf8(key)).toString().toStdString();
    });
    options.mirrorFolder = settings.value(kMirrorFolderKey).toString();
    return options;
}

void saveOptions(QSettings& settings, const WindowOptions& options) {
    for (const auto& [key, text] : run::settingTexts(options)) {
        settings.setValue(fromUtf8(key), QString::fromStdString(text));
    }
    settings.setValue(kMirrorFolderKey, options.mirrorFolder);
    settings.sync();
}

void copyChoicesInto(const WindowOptions& options, run::RunOptions& run) {
    // The assignment below replaces every run option and slices off mirrorFolder, so earlierRun
    // has to be copied out first and put back afterwards.
    const run::EarlierRun earlierRun = run.earlierRun;
    run = options;
    run.earlierRun = earlierRun;
}

MirrorPlaces systemMirrorPlaces() {
    return {run::runDirectory(),
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString(),
            folderCanHoldMirror};
}

bool folderCanHoldMirror(const std::string& folder) {
    if (folder.empty()) return false;
    const std::string mirror = run::mirrorRootFor(folder);
    std::error_code ec;
    // An existing mirror folder decides by itself (an administrator may have made it writable).
    if (std::filesystem::exists(mirror, ec)) {
        // A plain file of the mirror's name rules the folder out, even when the folder itself is
        // writable. Making entries in a directory takes both write and search permission.
        return std::filesystem::is_directory(mirror, ec) &&
               ::access(mirror.c_str(), W_OK | X_OK) == 0;
    }
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

MirrorChoice mirrorRootChoice(const QString& chosenFolder, const MirrorPlaces& places,
                              const std::function<bool(const QString&)>& isFolder) {
    const bool chosen = !chosenFolder.isEmpty();
    if (chosen && isFolder(chosenFolder)) {
        return {run::mirrorRootFor(chosenFolder.toStdString()), MirrorReason::Chosen};
    }
    // A chosen folder that has gone (an unplugged drive) must not be made again on another disk.
    const MirrorReason otherwise =
        chosen ? MirrorReason::ChosenFolderMissing : MirrorReason::ProgramFolder;
    // With no download folder known, the program's folder is used even though it failed the test.
    if (places.canHoldMirror(places.programFolder) || places.downloadFolder.empty()) {
        return {run::mirrorRootFor(places.programFolder), otherwise};
    }
    // A missing chosen folder outranks a read-only program folder as the reason, so the notice
    // speaks of the user's own choice.
    return {run::mirrorRootFor(places.downloadFolder),
            chosen ? otherwise : MirrorReason::ProgramFolderReadOnly};
}

std::string mirrorNotice(const MirrorChoice& choice) {
    switch (choice.reason) {
        case MirrorReason::Chosen:
        case MirrorReason::ProgramFolder:
            return {};
        case MirrorReason::ProgramFolderReadOnly:
            return "程序所在文件夹不可写,网站保存在:" + choice.root + "\r\n";
        case MirrorReason::ChosenFolderMissing:
            return "所选文件夹不存在,网站保存在:" + choice.root + "\r\n";
    }
    return {};
}

}  // namespace sitegrab::gui
