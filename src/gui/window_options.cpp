#include "gui/window_options.h"

#include <unistd.h>

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

#include "http/pacing.h"

namespace sitegrab::gui {
namespace {

const QString kProfileKey = QStringLiteral("options/profile");
const QString kMaxPagesKey = QStringLiteral("options/maxPages");
const QString kMirrorFolderKey = QStringLiteral("options/mirrorFolder");
const QString kConvertLinksKey = QStringLiteral("options/convertLinks");
const QString kCaCertificateKey = QStringLiteral("options/caCertificate");
const QString kCheckCertificatesKey = QStringLiteral("options/checkCertificates");
const QString kObeyRobotsKey = QStringLiteral("options/obeyRobots");
const QString kWaitKey = QStringLiteral("options/wait");
const QString kRandomWaitKey = QStringLiteral("options/randomWait");
const QString kLimitRateKey = QStringLiteral("options/limitRate");
const QString kUserAgentKey = QStringLiteral("options/userAgent");
const QString kJobsKey = QStringLiteral("options/jobs");

// "true" or "false" as QSettings writes them, or 1 and 0; anything else (an empty value too) is
// the default, not QVariant's "any other text is true".
bool flagOf(QSettings& settings, const QString& key, bool fallback) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return fallback;
}

// A decimal with its trailing zeros dropped: 1500 thousandths is "1.5".
QString decimalText(std::int64_t thousandths) {
    QString text = QString::number(thousandths / 1000);
    const std::int64_t fraction = thousandths % 1000;
    if (fraction == 0) return text;
    QString digits = QString::number(fraction).rightJustified(3, QLatin1Char('0'));
    while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
    return text + QLatin1Char('.') + digits;
}

}  // namespace

QString waitText(std::chrono::milliseconds wait) {
    return wait.count() > 0 ? decimalText(wait.count()) : QString();
}

QString rateText(std::int64_t bytesPerSecond) {
    constexpr std::int64_t kKiB = 1024;
    constexpr std::int64_t kMiB = 1024 * kKiB;
    if (bytesPerSecond <= 0) return {};
    if (bytesPerSecond % kMiB == 0) return QString::number(bytesPerSecond / kMiB) + u'M';
    if (bytesPerSecond % kKiB == 0) return QString::number(bytesPerSecond / kKiB) + u'k';
    return QString::number(bytesPerSecond);
}

bool isOneLineHeaderText(const QString& text) {
    for (const QChar c : text) {
        // A tab is allowed in a header value; other control characters (CR, LF, NUL) are not.
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f) return false;
    }
    return true;
}

WindowOptions loadOptions(QSettings& settings) {
    WindowOptions options;
    if (settings.value(kProfileKey).toString() == QLatin1String("web")) {
        options.profile = run::LinkProfile::Web;
    }
    bool isNumber = false;
    const qlonglong maxPages = settings.value(kMaxPagesKey).toLongLong(&isNumber);
    if (isNumber && maxPages > 0) options.maxPages = maxPages;
    options.mirrorFolder = settings.value(kMirrorFolderKey).toString();
    options.convertLinks = flagOf(settings, kConvertLinksKey, false);
    options.caCertificate = settings.value(kCaCertificateKey).toString();
    options.checkCertificates = flagOf(settings, kCheckCertificatesKey, true);
    options.obeyRobots = flagOf(settings, kObeyRobotsKey, true);
    // The command line's parsers: a hand-edited "1.5m" or "200k" reads as on the command line.
    const std::string wait = settings.value(kWaitKey).toString().trimmed().toStdString();
    if (const auto parsed = http::parseWait(wait); parsed.value) options.wait = *parsed.value;
    options.randomWait = flagOf(settings, kRandomWaitKey, false);
    const std::string rate = settings.value(kLimitRateKey).toString().trimmed().toStdString();
    if (const auto parsed = http::parseRate(rate); parsed.value) options.limitRate = *parsed.value;
    const QString agent = settings.value(kUserAgentKey).toString();
    if (isOneLineHeaderText(agent)) options.userAgent = agent.trimmed();
    const int jobs = settings.value(kJobsKey).toInt(&isNumber);
    if (isNumber && jobs > 0 && jobs <= run::kMaxJobs) options.jobs = jobs;
    return options;
}

void saveOptions(QSettings& settings, const WindowOptions& options) {
    settings.setValue(kProfileKey, options.profile == run::LinkProfile::Web
                                       ? QStringLiteral("web")
                                       : QStringLiteral("seed"));
    settings.setValue(kMaxPagesKey, static_cast<qlonglong>(options.maxPages));
    settings.setValue(kMirrorFolderKey, options.mirrorFolder);
    settings.setValue(kConvertLinksKey, options.convertLinks);
    settings.setValue(kCaCertificateKey, options.caCertificate);
    settings.setValue(kCheckCertificatesKey, options.checkCertificates);
    settings.setValue(kObeyRobotsKey, options.obeyRobots);
    settings.setValue(kWaitKey, waitText(options.wait));
    settings.setValue(kRandomWaitKey, options.randomWait);
    settings.setValue(kLimitRateKey, rateText(options.limitRate));
    settings.setValue(kUserAgentKey, options.userAgent);
    settings.setValue(kJobsKey, options.jobs);
    settings.sync();
}

void copyChoicesInto(const WindowOptions& options, run::RunOptions& run) {
    run.profile = options.profile;
    run.maxPages = options.maxPages;
    run.convertLinks = options.convertLinks;
    run.caCertificate = options.caCertificate.toStdString();
    run.checkCertificates = options.checkCertificates;
    run.obeyRobots = options.obeyRobots;
    run.wait = options.wait;
    run.randomWait = options.randomWait;
    run.limitRate = options.limitRate;
    run.userAgent = options.userAgent.toStdString();
    run.jobs = options.jobs;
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
    if (places.canHoldMirror(places.programFolder) || places.downloadFolder.empty()) {
        return {run::mirrorRootFor(places.programFolder), otherwise};
    }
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
