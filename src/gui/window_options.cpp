#include "gui/window_options.h"

#include <unistd.h>

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

namespace sitegrab::gui {
namespace {

const QString kProfileKey = QStringLiteral("options/profile");
const QString kMaxPagesKey = QStringLiteral("options/maxPages");
const QString kMirrorFolderKey = QStringLiteral("options/mirrorFolder");
const QString kConvertLinksKey = QStringLiteral("options/convertLinks");

}  // namespace

WindowOptions loadOptions(QSettings& settings) {
    WindowOptions options;
    if (settings.value(kProfileKey).toString() == QLatin1String("web")) {
        options.profile = app::LinkProfile::Web;
    }
    bool isNumber = false;
    const qlonglong maxPages = settings.value(kMaxPagesKey).toLongLong(&isNumber);
    if (isNumber && maxPages > 0) options.maxPages = maxPages;
    options.mirrorFolder = settings.value(kMirrorFolderKey).toString();
    options.convertLinks = settings.value(kConvertLinksKey).toBool();
    return options;
}

void saveOptions(QSettings& settings, const WindowOptions& options) {
    settings.setValue(kProfileKey, options.profile == app::LinkProfile::Web
                                       ? QStringLiteral("web")
                                       : QStringLiteral("seed"));
    settings.setValue(kMaxPagesKey, static_cast<qlonglong>(options.maxPages));
    settings.setValue(kMirrorFolderKey, options.mirrorFolder);
    settings.setValue(kConvertLinksKey, options.convertLinks);
    settings.sync();
}

void copyChoicesInto(const WindowOptions& options, app::RunOptions& run) {
    run.profile = options.profile;
    run.maxPages = options.maxPages;
    run.convertLinks = options.convertLinks;
}

MirrorPlaces systemMirrorPlaces() {
    return {app::runDirectory(),
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString(),
            folderCanHoldMirror};
}

bool folderCanHoldMirror(const std::string& folder) {
    if (folder.empty()) return false;
    const std::string mirror = app::mirrorRootFor(folder);
    std::error_code ec;
    // An existing mirror folder decides by itself (an administrator may have made it writable).
    if (std::filesystem::exists(mirror, ec)) {
        return std::filesystem::is_directory(mirror, ec) &&
               ::access(mirror.c_str(), W_OK | X_OK) == 0;
    }
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

MirrorChoice mirrorRootChoice(const QString& chosenFolder, const MirrorPlaces& places,
                              const std::function<bool(const QString&)>& isFolder) {
    const bool chosen = !chosenFolder.isEmpty();
    if (chosen && isFolder(chosenFolder)) {
        return {app::mirrorRootFor(chosenFolder.toStdString()), MirrorReason::Chosen};
    }
    // A chosen folder that has gone (an unplugged drive) must not be made again on another disk.
    const MirrorReason otherwise =
        chosen ? MirrorReason::ChosenFolderMissing : MirrorReason::ProgramFolder;
    if (places.canHoldMirror(places.programFolder) || places.downloadFolder.empty()) {
        return {app::mirrorRootFor(places.programFolder), otherwise};
    }
    return {app::mirrorRootFor(places.downloadFolder),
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
