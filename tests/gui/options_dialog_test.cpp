// The options dialog and the mirror folder: where the mirror goes (a chosen folder, beside the
// program, or the download folder when the program's folder cannot be written), the choices
// reaching the state and the settings, boxes that do not read refused, the web profile's
// choices kept while the seed's rules are chosen, and choices made during a run waiting for its
// end.

#include "gui/options_dialog.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "gui/window_options.h"
#include "gui_test_support.h"

using sitegrab::gui::MirrorPlaces;
using sitegrab::gui::MirrorReason;
using sitegrab::gui::OptionsDialog;
using sitegrab::gui::WindowOptions;
using sitegrab::run::Button;
using sitegrab::run::LinkProfile;
using sitegrab::run::RunOptions;
using sitegrab::testing::FixtureServer;
using sitegrab::testing::ProbedWindow;
using sitegrab::testing::qs;
using sitegrab::testing::queueClick;
using sitegrab::testing::readFileBytes;
using sitegrab::testing::TempDir;
using sitegrab::testing::writeFileBytes;

// QTest::addColumn and QFETCH carry values in a QVariant, which needs these types registered. The
// macro specialises a Qt template and so has to stand outside any namespace, before the first use.
Q_DECLARE_METATYPE(MirrorReason)
Q_DECLARE_METATYPE(WindowOptions)

namespace {

using namespace std::chrono_literals;

// The choices the dialog had before the web profile's joined it.
WindowOptions firstChoices(LinkProfile profile, std::int64_t maxPages, const QString& folder,
                           bool convertLinks) {
    // Fields not set here keep their defaults, so comparing a window's options with this also
    // demands that the dialog left the other choices alone.
    WindowOptions options;
    options.profile = profile;
    options.maxPages = maxPages;
    options.mirrorFolder = folder;
    options.convertLinks = convertLinks;
    return options;
}

// Lets a row state only where it differs from the defaults: a change that sets o.jobs = 12 expects
// 12 jobs and the default in every other field.
WindowOptions defaultsWith(const std::function<void(WindowOptions&)>& change) {
    WindowOptions options;
    change(options);
    return options;
}

// Boxes filled in the dialog; dir is a temporary folder holding ca.pem.
using DialogInput = std::function<void(OptionsDialog& dialog, const std::string& dir)>;

// Finds the entry by its stored enum value, not by its place in the list, so reordering the box
// does not break the tests. findData gives -1 for an unknown value, which would leave nothing
// selected.
void chooseProfile(OptionsDialog& dialog, LinkProfile profile) {
    dialog.profileBox()->setCurrentIndex(dialog.profileBox()->findData(static_cast<int>(profile)));
}

// Under the web profile, where its boxes are enabled, one box filled.
DialogInput webInput(const std::function<void(OptionsDialog&, const std::string&)>& fill) {
    // The callback runs long after the data function has returned, so fill is captured by value; a
    // reference would dangle. The profile is chosen first because some boxes are checked on OK
    // only under the web profile.
    return [fill](OptionsDialog& dialog, const std::string& dir) {
        chooseProfile(dialog, LinkProfile::Web);
        fill(dialog, dir);
    };
}

// Takes the dialog's getter as a member pointer, since no dialog exists yet when the rows are
// built. The getter is called on the dialog that the test opens later.
DialogInput webText(QLineEdit* (OptionsDialog::*box)() const, const QString& text) {
    return webInput(
        [box, text](OptionsDialog& d, const std::string&) { (d.*box)()->setText(text); });
}

// What one choice makes of the run's options.
using RunCheck = std::function<bool(const RunOptions& run, const std::string& dir)>;

// One row of the round trip: choose fills the dialog, holds is asked once after OK and again after
// a restart, and savedText has to occur somewhere in the settings file.
struct ChoiceCase {
    DialogInput choose;
    RunCheck holds;
    QByteArray savedText;  // in the settings file afterwards
};

// One row of a refusal: type enters the bad value, and says is a piece of the message expected
// after OK, not the whole of it.
struct RefusalCase {
    DialogInput type;
    QString says;  // in the problem line
};

}  // namespace

// The same registration for the two row types above. The unnamed namespace is closed for these
// lines and opened again because the macro cannot be used inside it.
Q_DECLARE_METATYPE(ChoiceCase)
Q_DECLARE_METATYPE(RefusalCase)

namespace {

// QSettings cannot be copied; returning the freshly made object works because it is built directly
// in the caller. Separate calls give separate objects over the same settings, so one can read what
// another wrote.
QSettings programSettings() {
    return QSettings(QString::fromLatin1(sitegrab::gui::kSettingsOrganisation),
                     QString::fromLatin1(sitegrab::gui::kSettingsApplication));
}

// A program folder, a download folder and a chosen folder in one temporary tree; the program
// folder takes a mirror only when programWritable says so.
struct Places {
    // Declared first, because the paths below are built from it, and destroyed last, so the tree
    // outlives the members that name it.
    TempDir dir;
    std::string program = dir / "bin";
    std::string downloads = dir / "Downloads";
    std::string chosen = dir / "chosen";
    // Read at the moment the window asks, not when mirrorPlaces() is called. A test has to set it
    // before it builds a PlacedWindow, which picks its mirror folder at start-up.
    bool programWritable = true;

    Places() {
        for (const std::string& folder : {program, downloads, chosen}) {
            std::filesystem::create_directories(folder);
        }
    }
    // The returned check holds a pointer to this object, so a Places must outlive the windows
    // built from it. The check fakes the permission: only the program folder can be refused, which
    // lets the tests run as root too.
    MirrorPlaces mirrorPlaces() {
        return {program, downloads,
                [this](const std::string& folder) { return folder != program || programWritable; }};
    }
};

// The window as the program builds it at start-up, over the given places.
struct PlacedWindow {
    // Declared before the window, which is built with a reference to it; the constructor below
    // depends on this order.
    std::unique_ptr<sitegrab::run::AppState> state = std::make_unique<sitegrab::run::AppState>();
    std::unique_ptr<ProbedWindow> window;

    explicit PlacedWindow(Places& places)
        : window(std::make_unique<ProbedWindow>(*state, places.mirrorPlaces())) {}
    // The window goes first because it refers to the state. Default destruction would run in the
    // same order while the members are declared as they are; the resets keep it so if someone
    // moves them.
    ~PlacedWindow() {
        window.reset();
        state.reset();
    }
    PlacedWindow(const PlacedWindow&) = delete;
    PlacedWindow& operator=(const PlacedWindow&) = delete;
};

// Triggering the action returns while the dialog is still open, so the caller can fill the boxes
// and then press OK or cancel. A dialog with its own blocking event loop would hang the tests
// here.
OptionsDialog* openDialog(ProbedWindow& w) {
    w.optionsAction()->trigger();
    return w.optionsDialog();
}

// Calls accept() as the OK button would. A refusal is not reported here: the dialog just stays
// visible, so callers look at isVisible() afterwards.
void pressOk(OptionsDialog* dialog) { dialog->accept(); }

}  // namespace

class OptionsDialogTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before each test function and before each data row, so choices saved by
    // one row cannot reach the next. runGuiTests has already moved the settings to a temporary
    // folder, so the user's own are not cleared.
    void init() { programSettings().clear(); }

    void mirrorRootChoice_data() {
        QTest::addColumn<QString>("chosen");  // "chosen", "missing" or none
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<bool>("downloadsKnown");
        QTest::addColumn<QString>("expectedParent");  // "bin", "Downloads" or "chosen"
        QTest::addColumn<MirrorReason>("reason");
        QTest::newRow("default beside the program")
            << "" << true << true << "bin" << MirrorReason::ProgramFolder;
        QTest::newRow("read-only program folder: downloads")
            << "" << false << true << "Downloads" << MirrorReason::ProgramFolderReadOnly;
        // With nowhere else to go the program folder is kept even though it cannot be written, and
        // the reason is the ordinary one, not ProgramFolderReadOnly.
        QTest::newRow("read-only and no download folder: as before")
            << "" << false << false << "bin" << MirrorReason::ProgramFolder;
        QTest::newRow("chosen wins over the program folder")
            << "chosen" << true << true << "chosen" << MirrorReason::Chosen;
        QTest::newRow("chosen wins over the download folder")
            << "chosen" << false << true << "chosen" << MirrorReason::Chosen;
        QTest::newRow("chosen folder gone: the default")
            << "missing" << true << true << "bin" << MirrorReason::ChosenFolderMissing;
        // Two things are wrong here, and the reason names the user's lost choice. The place is
        // still worked out as if nothing had been chosen, so it is the download folder.
        QTest::newRow("chosen folder gone, read-only program folder")
            << "missing" << false << true << "Downloads" << MirrorReason::ChosenFolderMissing;
    }

    void mirrorRootChoice() {
        QFETCH(QString, chosen);
        QFETCH(bool, programWritable);
        QFETCH(bool, downloadsKnown);
        QFETCH(QString, expectedParent);
        QFETCH(MirrorReason, reason);
        Places places;
        places.programWritable = programWritable;
        MirrorPlaces mirrorPlaces = places.mirrorPlaces();
        // An empty path is how an unknown download folder is told to mirrorRootChoice. The copy is
        // changed and not places, which the other paths are built from.
        if (!downloadsKnown) mirrorPlaces.downloadFolder.clear();
        const QString chosenPath =
            chosen.isEmpty() ? QString() : qs(places.dir / chosen.toStdString());
        // Existence is asked through the passed function, so the decision itself needs no disk.
        // Only the "missing" row names a folder that Places did not create.
        const auto choice = sitegrab::gui::mirrorRootChoice(
            chosenPath, mirrorPlaces, [](const QString& path) { return QFileInfo(path).isDir(); });
        QCOMPARE(choice.root, places.dir / (expectedParent.toStdString() + "/采集网站"));
        QCOMPARE(choice.reason, reason);
        // Deciding creates nothing: the missing folder stays missing.
        QVERIFY(!std::filesystem::exists(places.dir / "missing"));
    }

    // The real access test; a read-only folder says "writable" to root, so that case needs
    // an ordinary user.
    void folderCanHoldMirrorForReal() {
        TempDir dir;
        using sitegrab::gui::folderCanHoldMirror;
        QVERIFY(folderCanHoldMirror(dir.str()));
        QVERIFY(!folderCanHoldMirror(dir / "absent"));
        QVERIFY(!folderCanHoldMirror(""));
        // A file named 采集网站 in the way is no mirror folder.
        writeFileBytes(dir / "file-in-way/采集网站", "x");
        QVERIFY(!folderCanHoldMirror(dir / "file-in-way"));
        // Permission bits do not stop root, so the checks below would fail for it. The ones above
        // do not depend on permissions and have already run.
        if (::geteuid() == 0) QSKIP("root writes into read-only folders");
        const std::string readOnly = dir / "read-only";
        std::filesystem::create_directories(readOnly);
        // Read and execute without write: the folder can be entered and listed, but no new mirror
        // folder can be made in it.
        std::filesystem::permissions(
            readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        QVERIFY(!folderCanHoldMirror(readOnly));
        // A mirror folder made writable inside it by an administrator is taken.
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(readOnly + "/采集网站");
        // The outer folder is closed again once the mirror folder is inside. The answer now has to
        // come from that inner folder, which kept its own write permission.
        std::filesystem::permissions(
            readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        QVERIFY(folderCanHoldMirror(readOnly));
        // Write permission is given back so that TempDir can delete the tree.
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
    }

    // Said once on the log, at start-up; the choices of the dialog move the mirror and back.
    void readOnlyProgramFolderFallsBackToDownloads() {
        Places places;
        places.programWritable = false;
        PlacedWindow p(places);
        auto& w = *p.window;
        const std::string fallback = places.downloads + "/采集网站";
        // The log holds the notice with one line break after it. Comparing the whole log, here and
        // again at the end, shows that it is said once and that moving the mirror adds no further
        // line.
        const QString notice = qs("程序所在文件夹不可写,网站保存在:" + fallback + "\n");
        QCOMPARE(p.state->mirrorRoot, fallback);
        QCOMPARE(w.log(), notice);

        OptionsDialog* dialog = openDialog(w);
        // An empty folder box means the default place, and the hint inside it has to name the
        // place really in use, here the download folder and not the program's.
        QVERIFY(dialog->folderBox()->placeholderText().contains(qs(places.downloads)));
        dialog->folderBox()->setText(qs(places.chosen));
        pressOk(dialog);
        QCOMPARE(p.state->mirrorRoot, places.chosen + "/采集网站");
        // Clearing the box takes the choice back. The pointer from the first opening is used again
        // for OK, so this relies on the window keeping one dialog for its whole life.
        openDialog(w)->folderBox()->clear();
        pressOk(dialog);
        QCOMPARE(p.state->mirrorRoot, fallback);
        QCOMPARE(w.log(), notice);
        // Nothing is created before the first page is written.
        QVERIFY(!std::filesystem::exists(fallback));
    }

    void writableProgramFolderKeepsTheSeedsPlace() {
        Places places;
        PlacedWindow p(places);
        QCOMPARE(p.state->mirrorRoot, places.program + "/采集网站");
        // The ordinary case is silent: a notice appears only when the mirror goes somewhere the
        // user would not expect.
        QCOMPARE(p.window->log(), QString());
    }

    // Opened by the shortcut and from the log's menu; OK puts every choice into the state and
    // the settings file, and a new start of the program finds them there.
    void choicesReachTheStateAndSurviveARestart() {
        Places places;
        WindowOptions chosen = firstChoices(LinkProfile::Web, 3, qs(places.chosen), true);
        chosen.adjustExtension = true;
        {
            // The inner block ends this window before the file is read and the next one is built,
            // as closing and starting the program would.
            PlacedWindow p(places);
            auto& w = *p.window;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // The caller owns the menu. It has to go before the window whose actions it shows,
            // which the order of declaration ensures.
            std::unique_ptr<QMenu> menu(w.createLogMenu());
            QVERIFY(menu->actions().contains(w.optionsAction()));
            QVERIFY(menu->actions().contains(w.failuresAction()));
            QTest::keyClick(&w, Qt::Key_Comma, Qt::ControlModifier);
            OptionsDialog* dialog = w.optionsDialog();
            QVERIFY(dialog != nullptr && dialog->isVisible());
            // Nothing has been saved yet, so a fresh dialog has to show exactly the built-in
            // defaults.
            QCOMPARE(dialog->choices(), WindowOptions{});

            dialog->profileBox()->setCurrentIndex(
                dialog->profileBox()->findData(static_cast<int>(LinkProfile::Web)));
            dialog->maxPagesBox()->setValue(3);
            // The trailing slash is typed on purpose: the options compared below hold the folder
            // without it, and the mirror root has a single slash before its last part.
            dialog->folderBox()->setText(qs(places.chosen + "/"));  // cleaned on the way
            dialog->convertLinksBox()->setChecked(true);
            dialog->adjustExtensionBox()->setChecked(true);
            pressOk(dialog);
            QVERIFY(!dialog->isVisible());
            QCOMPARE(w.options(), chosen);
            QCOMPARE(p.state->options.profile, LinkProfile::Web);
            QCOMPARE(p.state->options.maxPages, std::int64_t{3});
            QVERIFY(p.state->options.convertLinks);
            QVERIFY(p.state->options.adjustExtension);
            QCOMPARE(p.state->mirrorRoot, places.chosen + "/采集网站");
        }
        // On disk, not only in this process's cache of it.
        QFile file(programSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY2(saved.contains("profile=web") && saved.contains("maxPages=3"), saved.constData());

        PlacedWindow restarted(places);
        QCOMPARE(restarted.window->options(), chosen);
        QCOMPARE(restarted.state->options.profile, LinkProfile::Web);
        QCOMPARE(restarted.state->options.maxPages, std::int64_t{3});
        QVERIFY(restarted.state->options.convertLinks);
        QCOMPARE(restarted.state->mirrorRoot, places.chosen + "/采集网站");
        // Checks that the dialog is filled from the loaded options and not from defaults;
        // otherwise a plain OK after a restart would wipe the saved choices.
        QCOMPARE(openDialog(*restarted.window)->choices(), chosen);

        // Cancel changes nothing.
        OptionsDialog* dialog = restarted.window->optionsDialog();
        // A value different from the saved 3, so that a cancel which still applied or saved the
        // boxes would show in the two checks below.
        dialog->maxPagesBox()->setValue(0);
        dialog->reject();
        QCOMPARE(restarted.state->options.maxPages, std::int64_t{3});
        // loadOptions is handed an object with a name in its other calls; dereferencing the
        // unique_ptr gives the same kind of expression, and the settings live until the comparison
        // is done.
        QCOMPARE(sitegrab::gui::loadOptions(*std::make_unique<QSettings>(
                     QString::fromLatin1(sitegrab::gui::kSettingsOrganisation),
                     QString::fromLatin1(sitegrab::gui::kSettingsApplication))),
                 chosen);
    }

    // A folder box naming no folder keeps the dialog open and makes no folder anywhere.
    void folderThatIsNoFolderIsRefused_data() {
        QTest::addColumn<QString>("typed");
        // Two levels that do not exist, so a dialog that created folders on the way would leave
        // "missing" behind, which the test looks for.
        QTest::newRow("missing") << "missing/deeper";
        QTest::newRow("a file") << "a-file";
    }

    void folderThatIsNoFolderIsRefused() {
        QFETCH(QString, typed);
        Places places;
        writeFileBytes(places.dir / "a-file", "kept");
        PlacedWindow p(places);
        OptionsDialog* dialog = openDialog(*p.window);
        // A good value next to the bad folder. It must not be applied or saved either, since OK
        // takes either the whole dialog or nothing.
        dialog->maxPagesBox()->setValue(7);
        dialog->folderBox()->setText(qs(places.dir / typed.toStdString()));
        pressOk(dialog);
        QVERIFY(dialog->isVisible());
        // isVisibleTo asks whether the label would show with its dialog, so the answer does not
        // depend on the state of the windows above it.
        QVERIFY(dialog->problemLabel()->isVisibleTo(dialog));
        QVERIFY(dialog->problemLabel()->text().contains(typed));
        QCOMPARE(p.state->options.maxPages, std::int64_t{0});
        QCOMPARE(p.state->mirrorRoot, places.program + "/采集网站");
        QVERIFY(!programSettings().contains(QStringLiteral("options/maxPages")));
        QVERIFY(!std::filesystem::exists(places.dir / "missing"));
        // The file in the way has to survive with its content, not be replaced by a folder of the
        // same name.
        QCOMPARE(readFileBytes(places.dir / "a-file"), std::string("kept"));
    }

    // Each of the web profile's choices reaches the run's options on OK, is written to the
    // settings file, and a rebuilt window (a new start of the program) has it again and shows
    // it in the dialog as it was chosen.
    void everyChoiceReachesTheStateAndSurvivesARestart_data() {
        QTest::addColumn<ChoiceCase>("choice");
        using D = OptionsDialog;
        // Like webText, but for a check box: the getter is passed as a member pointer, the web
        // profile is chosen, then the box is set.
        auto checked = [](QCheckBox* (D::*box)() const, bool on) {
            return webInput([box, on](D& d, const std::string&) { (d.*box)()->setChecked(on); });
        };
        QTest::newRow("CA certificate file")
            << ChoiceCase{webInput([](D& d, const std::string& dir) {
                              d.caCertificateBox()->setText(qs(dir + "/ca.pem"));
                          }),
                          [](const RunOptions& run, const std::string& dir) {
                              return run.caCertificate == dir + "/ca.pem";
                          },
                          "caCertificate="};
        QTest::newRow("certificates unchecked") << ChoiceCase{
            checked(&D::noCertificateCheckBox, true),
            [](const RunOptions& run, const std::string&) { return !run.checkCertificates; },
            "checkCertificates=false"};
        QTest::newRow("robots.txt not obeyed")
            << ChoiceCase{checked(&D::obeyRobotsBox, false),
                          [](const RunOptions& run, const std::string&) { return !run.obeyRobots; },
                          "obeyRobots=false"};
        QTest::newRow("wait in seconds") << ChoiceCase{
            webText(&D::waitBox, QStringLiteral("2")),
            [](const RunOptions& run, const std::string&) { return run.wait == 2000ms; }, "wait=2"};
        QTest::newRow("wait of a quarter second") << ChoiceCase{
            webText(&D::waitBox, QStringLiteral("0.25")),
            [](const RunOptions& run, const std::string&) { return run.wait == 250ms; },
            "wait=0.25"};
        // 1.5 minutes is 90 seconds, kept as 90000 ms. The file gets plain seconds, so the unit
        // the user typed is not remembered.
        QTest::newRow("wait in minutes, as the command line reads it") << ChoiceCase{
            webText(&D::waitBox, QStringLiteral("1.5m")),
            [](const RunOptions& run, const std::string&) { return run.wait == 90000ms; },
            "wait=90"};
        QTest::newRow("random wait")
            << ChoiceCase{checked(&D::randomWaitBox, true),
                          [](const RunOptions& run, const std::string&) { return run.randomWait; },
                          "randomWait=true"};
        // k counts 1024 bytes: 200 * 1024 = 204800. That divides evenly, so it is saved in the
        // short form again.
        QTest::newRow("rate in KiB") << ChoiceCase{
            webText(&D::limitRateBox, QStringLiteral("200k")),
            [](const RunOptions& run, const std::string&) { return run.limitRate == 204800; },
            "limitRate=200k"};
        // 1.5 * 1048576 = 1572864 bytes. That is no whole number of MiB but exactly 1536 * 1024,
        // so it is saved as 1536k and reads back without loss.
        QTest::newRow("rate in MiB with a fraction") << ChoiceCase{
            webText(&D::limitRateBox, QStringLiteral("1.5M")),
            [](const RunOptions& run, const std::string&) { return run.limitRate == 1572864; },
            "limitRate=1536k"};
        // One byte short of 4 KiB, so no unit fits and the plain number is saved. Rounding it to
        // 4k would change the user's choice.
        QTest::newRow("rate in bytes, spaces around") << ChoiceCase{
            webText(&D::limitRateBox, QStringLiteral(" 4095 ")),
            [](const RunOptions& run, const std::string&) { return run.limitRate == 4095; },
            "limitRate=4095"};
        // 64 << 20 is 67108864 bytes, a whole number of MiB, hence the M in the file.
        QTest::newRow("body bound in MiB") << ChoiceCase{
            webText(&D::maxFilesizeBox, QStringLiteral("64M")),
            [](const RunOptions& run, const std::string&) { return run.maxFilesize == 64 << 20; },
            "maxFilesize=64M"};
        QTest::newRow("no body bound") << ChoiceCase{
            webText(&D::maxFilesizeBox, QStringLiteral("0")),
            [](const RunOptions& run, const std::string&) { return run.maxFilesize == 0; },
            "maxFilesize=0"};
        QTest::newRow("speed floor in KiB") << ChoiceCase{
            webText(&D::speedLimitBox, QStringLiteral("2k")),
            [](const RunOptions& run, const std::string&) { return run.speedLimit == 2048; },
            "speedLimit=2k"};
        QTest::newRow("no speed floor") << ChoiceCase{
            webText(&D::speedLimitBox, QStringLiteral("0")),
            [](const RunOptions& run, const std::string&) { return run.speedLimit == 0; },
            "speedLimit=0"};
        QTest::newRow("User-Agent") << ChoiceCase{
            webText(&D::userAgentBox, QStringLiteral("ExampleBot/2.0 (+https://example.test/b)")),
            [](const RunOptions& run, const std::string&) {
                return run.userAgent == "ExampleBot/2.0 (+https://example.test/b)";
            },
            "ExampleBot/2.0"};
        // The box takes seconds with a fraction, 2.5 becoming 2500 ms. The three render choices
        // are tested together, but only the wait is looked for in the file.
        QTest::newRow("render") << ChoiceCase{
            webInput([](D& d, const std::string&) {
                d.renderBox()->setChecked(true);
                d.renderWaitBox()->setText(QStringLiteral("2.5"));
                d.renderKeepScriptsBox()->setChecked(true);
            }),
            [](const RunOptions& run, const std::string&) {
                return run.render && run.renderWait == std::chrono::milliseconds(2500) &&
                       run.renderKeepScripts;
            },
            "renderWait=2.5"};
        // Set without choosing the web profile, which shows that the number of jobs also counts
        // under the seed's rules: jobsFor has to give the 8 that was asked for.
        QTest::newRow("jobs under the seed's rules") << ChoiceCase{
            [](D& d, const std::string&) { d.jobsBox()->setValue(8); },
            [](const RunOptions& run, const std::string&) {
                return run.profile == LinkProfile::Seed && sitegrab::run::jobsFor(run) == 8;
            },
            "jobs=8"};
        // 64 is the upper end of the range; the settings test further down has 65 read as the
        // default.
        QTest::newRow("jobs at the most") << ChoiceCase{
            webInput([](D& d, const std::string&) { d.jobsBox()->setValue(64); }),
            [](const RunOptions& run, const std::string&) { return run.jobs == 64; }, "jobs=64"};
        // The entries of the proxy box are picked by position: 1 turns proxies off, and 2, used in
        // the next row, takes the address from the text box. Reordering the entries breaks these
        // rows.
        QTest::newRow("no proxy") << ChoiceCase{
            webInput([](D& d, const std::string&) { d.proxyChoiceBox()->setCurrentIndex(1); }),
            [](const RunOptions& run, const std::string&) { return !run.useProxies; },
            "useProxies=false"};
        // The dialog has one address box while the run has two settings, so the same address has
        // to arrive in both.
        QTest::newRow("one proxy for both schemes") << ChoiceCase{
            webInput([](D& d, const std::string&) {
                d.proxyChoiceBox()->setCurrentIndex(2);
                d.proxyBox()->setText(QStringLiteral("socks5h://127.0.0.1:1080"));
            }),
            [](const RunOptions& run, const std::string&) {
                return run.useProxies && run.httpProxy == "socks5h://127.0.0.1:1080" &&
                       run.httpsProxy == run.httpProxy;
            },
            "httpsProxy=socks5h://127.0.0.1:1080"};
        // The file to load has to exist, so the row borrows ca.pem, whose content does not matter
        // for this. The file to save is new, and OK accepts a name that is not there yet.
        QTest::newRow("cookies file")
            << ChoiceCase{webInput([](D& d, const std::string& dir) {
                              d.loadCookiesBox()->setText(qs(dir + "/ca.pem"));
                              d.saveCookiesBox()->setText(qs(dir + "/out.txt"));
                              d.keepSessionCookiesBox()->setChecked(true);
                          }),
                          [](const RunOptions& run, const std::string& dir) {
                              return run.loadCookies == dir + "/ca.pem" &&
                                     run.saveCookies == dir + "/out.txt" && run.keepSessionCookies;
                          },
                          "keepSessionCookies=true"};
        QTest::newRow("login user") << ChoiceCase{
            webText(&D::httpUserBox, QStringLiteral(" ana ")),
            [](const RunOptions& run, const std::string&) { return run.httpUser == "ana"; },
            "httpUser=ana"};
        // Each line becomes one header with the spaces around it cut, and the blank line is
        // dropped, so three typed lines give two entries. The file keeps them in one value with
        // the break written as a backslash and an n.
        QTest::newRow("extra headers, one a line") << ChoiceCase{
            webInput([](D& d, const std::string&) {
                d.headersBox()->setPlainText(QStringLiteral("X-Token: abc\n\n  X-Other: 2 \n"));
            }),
            [](const RunOptions& run, const std::string&) {
                return run.headers == std::vector<std::string>{"X-Token: abc", "X-Other: 2"};
            },
            "X-Token: abc\\nX-Other: 2"};
        QTest::newRow("depth") << ChoiceCase{
            [](D& d, const std::string&) { d.levelBox()->setText(QStringLiteral(" 3 ")); },
            [](const RunOptions& run, const std::string&) { return run.level == 3; }, "level=3"};
        QTest::newRow("names and folders under the seed's rules") << ChoiceCase{
            [](D& d, const std::string&) {
                d.noParentBox()->setChecked(true);
                d.acceptBox()->setText(QStringLiteral("jpg,*.png"));
                d.rejectBox()->setText(QStringLiteral("*-thumb.*"));
                d.includeDirectoriesBox()->setText(QStringLiteral("/docs"));
                d.excludeDirectoriesBox()->setText(QStringLiteral("/docs/old"));
            },
            [](const RunOptions& run, const std::string&) {
                return run.noParent && run.accept == "jpg,*.png" && run.reject == "*-thumb.*" &&
                       run.includeDirectories == "/docs" && run.excludeDirectories == "/docs/old";
            },
            "excludeDirectories=/docs/old"};
        // Entry 1 of the type box selects Perl patterns. The doubled backslashes are C++ spelling;
        // the boxes get \d+ and \?sort=, and these must arrive unchanged.
        QTest::newRow("Perl patterns") << ChoiceCase{
            [](D& d, const std::string&) {
                d.regexTypeBox()->setCurrentIndex(1);
                d.acceptRegexBox()->setText(QStringLiteral("/docs/\\d+"));
                d.rejectRegexBox()->setText(QStringLiteral("\\?sort="));
            },
            [](const RunOptions& run, const std::string&) {
                return run.regexType == sitegrab::run::RegexType::Pcre &&
                       run.acceptRegex == "/docs/\\d+" && run.rejectRegex == "\\?sort=";
            },
            "regexType=pcre"};
        QTest::newRow("other hosts")
            << ChoiceCase{webInput([](D& d, const std::string&) {
                              d.spanHostsBox()->setChecked(true);
                              d.domainsBox()->setText(QStringLiteral("example.com"));
                              d.excludeDomainsBox()->setText(QStringLiteral("ads.example.com"));
                          }),
                          [](const RunOptions& run, const std::string&) {
                              return run.spanHosts && run.domains == "example.com" &&
                                     run.excludeDomains == "ads.example.com";
                          },
                          "spanHosts=true"};
        // A small m is taken as well as a large one: 20 << 20 is 20971520 bytes, saved as 20M.
        QTest::newRow("quota") << ChoiceCase{
            [](D& d, const std::string&) { d.quotaBox()->setText(QStringLiteral("20m")); },
            [](const RunOptions& run, const std::string&) { return run.quota == 20 << 20; },
            "quota=20M"};
        // 0 means that the profile decides. The stored value stays 0 while jobsFor gives 4 for the
        // web profile, so a later change of profile still takes effect.
        QTest::newRow("jobs by the profile")
            << ChoiceCase{webInput([](D& d, const std::string&) { d.jobsBox()->setValue(0); }),
                          [](const RunOptions& run, const std::string&) {
                              return run.jobs == 0 && sitegrab::run::jobsFor(run) == 4;
                          },
                          "jobs=0"};
    }

    void everyChoiceReachesTheStateAndSurvivesARestart() {
        QFETCH(ChoiceCase, choice);
        Places places;
        const std::string dir = places.dir.str();
        // Written for the rows that name an existing file; OK looks for the file, and this content
        // is enough for it.
        writeFileBytes(dir + "/ca.pem", "-----BEGIN CERTIFICATE-----\n");
        WindowOptions chosen;
        {
            PlacedWindow p(places);
            OptionsDialog* dialog = openDialog(*p.window);
            choice.choose(*dialog, dir);
            pressOk(dialog);
            // The problem line is the failure message, so a row that is refused by mistake tells
            // which box was at fault.
            QVERIFY2(!dialog->isVisible(), qPrintable(dialog->problemLabel()->text()));
            // The run's options are checked through the row's own condition, and the full set is
            // kept in chosen. That is compared after the restart, so side effects on other fields
            // would show as well.
            QVERIFY(choice.holds(p.state->options, dir));
            chosen = p.window->options();
        }
        QFile file(programSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        // Shows that the value got to the disk in the expected spelling; the checks after the
        // restart could otherwise be met from Qt's copy in memory.
        QVERIFY2(saved.contains(choice.savedText), saved.constData());

        PlacedWindow restarted(places);
        QVERIFY(choice.holds(restarted.state->options, dir));
        QCOMPARE(restarted.window->options(), chosen);
        // The boxes show it in a form that reads back to the same choice.
        OptionsDialog* dialog = openDialog(*restarted.window);
        QCOMPARE(dialog->choices(), chosen);
        // OK on an untouched dialog must change nothing. A box that showed a rounded value, say 1M
        // for 1536k, would alter the choice each time the dialog is confirmed.
        pressOk(dialog);
        QCOMPARE(restarted.window->options(), chosen);
    }

    // A box that does not read keeps the dialog open, says why, and applies and saves nothing
    // (not even the choices that did read).
    void boxesThatDoNotReadAreRefused_data() {
        QTest::addColumn<RefusalCase>("refusal");
        using D = OptionsDialog;
        const QString rate = QStringLiteral("限速无效");
        const QString wait = QStringLiteral("请求间隔无效");
        const QString ca = QStringLiteral("证书文件不存在");
        QTest::newRow("rate not a number")
            << RefusalCase{webText(&D::limitRateBox, QStringLiteral("fast")), rate};
        // Half a byte a second would come down to 0 as a whole number, and 0 is the value the
        // options have without any limit, so it is refused instead of being cut.
        QTest::newRow("rate below a byte a second")
            << RefusalCase{webText(&D::limitRateBox, QStringLiteral("0.5")), rate};
        // About 2.1 million million bytes a second: the text is a well-formed size, so this row
        // tests the upper bound and not the reading.
        QTest::newRow("rate too large")
            << RefusalCase{webText(&D::limitRateBox, QStringLiteral("2000000M")), rate};
        QTest::newRow("negative rate")
            << RefusalCase{webText(&D::limitRateBox, QStringLiteral("-20k")), rate};
        QTest::newRow("body bound not a size") << RefusalCase{
            webText(&D::maxFilesizeBox, QStringLiteral("big")), QStringLiteral("文件上限无效")};
        QTest::newRow("negative speed floor") << RefusalCase{
            webText(&D::speedLimitBox, QStringLiteral("-1")), QStringLiteral("最低速度无效")};
        QTest::newRow("wait not a number")
            << RefusalCase{webText(&D::waitBox, QStringLiteral("soon")), wait};
        // Two days are 172800 seconds, past the bound of one day, 86400. The unit itself is
        // understood.
        QTest::newRow("wait over a day")
            << RefusalCase{webText(&D::waitBox, QStringLiteral("2d")), wait};
        QTest::newRow("CA file missing")
            << RefusalCase{webInput([](D& d, const std::string& dir) {
                               d.caCertificateBox()->setText(qs(dir + "/missing.pem"));
                           }),
                           ca};
        // The path exists, so a bare test for existence would let it through; it has to be a file.
        QTest::newRow("CA names a folder") << RefusalCase{
            webInput([](D& d, const std::string& dir) { d.caCertificateBox()->setText(qs(dir)); }),
            ca};
        // In a request a line break ends the header, so the rest of this text would be sent as a
        // header of its own.
        QTest::newRow("User-Agent with a line break")
            << RefusalCase{webText(&D::userAgentBox, QStringLiteral("Bot\r\nX-Injected: 1")),
                           QStringLiteral("User-Agent")};
        QTest::newRow("proxy of another scheme")
            << RefusalCase{webInput([](D& d, const std::string&) {
                               d.proxyChoiceBox()->setCurrentIndex(2);
                               d.proxyBox()->setText(QStringLiteral("ftp://proxy:21"));
                           }),
                           QStringLiteral("代理无效")};
        QTest::newRow("cookies file missing")
            << RefusalCase{webInput([](D& d, const std::string& dir) {
                               d.loadCookiesBox()->setText(qs(dir + "/missing.txt"));
                           }),
                           QStringLiteral("Cookie 文件不存在")};
        QTest::newRow("header without a colon")
            << RefusalCase{webInput([](D& d, const std::string&) {
                               d.headersBox()->setPlainText(QStringLiteral("X-Token abc"));
                           }),
                           QStringLiteral("请求头无效")};
        // Fills a box without choosing the web profile. These limits are checked under the seed's
        // rules as well, so the refusal has to come without it.
        const auto typed = [](QLineEdit* (D::*box)() const, const QString& text) {
            return [box, text](D& d, const std::string&) { (d.*box)()->setText(text); };
        };
        QTest::newRow("depth below 0") << RefusalCase{
            typed(&D::levelBox, QStringLiteral("-1")),
            QStringLiteral("--level 无效: needs a number of links from 0 up, or inf")};
        // Under the default pattern type. The text after the option's name comes from the pattern
        // library and says what is wrong with the open bracket, so the user sees more than a bare
        // refusal.
        QTest::newRow("pattern that does not compile")
            << RefusalCase{typed(&D::acceptRegexBox, QStringLiteral("a(b")),
                           QStringLiteral("--accept-regex 无效: Unmatched ( or \\(")};
        // The type is switched before OK, so the pattern is compiled as a Perl one and the wording
        // differs. Offsets count from 0: in "a)" the bracket is at 1.
        QTest::newRow("Perl pattern that does not compile")
            << RefusalCase{[](D& d, const std::string&) {
                               d.regexTypeBox()->setCurrentIndex(1);
                               d.rejectRegexBox()->setText(QStringLiteral("a)"));
                           },
                           QStringLiteral("unmatched closing parenthesis at offset 1")};
        QTest::newRow("quota not a size") << RefusalCase{
            typed(&D::quotaBox, QStringLiteral("lots")), QStringLiteral("--quota 无效")};
        // A NUL would end the text for code that reads it as a C string, leaving "Bot" and
        // dropping the rest, so it is refused like a line break.
        QTest::newRow("User-Agent with a NUL") << RefusalCase{
            webText(&D::userAgentBox, QStringLiteral("Bot") + QChar(0) + QStringLiteral("hidden")),
            QStringLiteral("User-Agent")};
    }

    void boxesThatDoNotReadAreRefused() {
        QFETCH(RefusalCase, refusal);
        Places places;
        PlacedWindow p(places);
        OptionsDialog* dialog = openDialog(*p.window);
        // A valid change beside the bad one. The checks below want the defaults back, so applying
        // the boxes one after another up to the first error would fail here.
        dialog->maxPagesBox()->setValue(7);
        refusal.type(*dialog, places.dir.str());
        pressOk(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->problemLabel()->isVisibleTo(dialog));
        QVERIFY2(dialog->problemLabel()->text().contains(refusal.says),
                 qPrintable(dialog->problemLabel()->text()));
        QCOMPARE(p.window->options(), WindowOptions{});
        QCOMPARE(p.state->options.profile, LinkProfile::Seed);
        QCOMPARE(p.state->options.maxPages, std::int64_t{0});
        QCOMPARE(p.state->options.limitRate, std::int64_t{0});
        QCOMPARE(p.state->options.wait, 0ms);
        QVERIFY(p.state->options.userAgent.empty() && p.state->options.caCertificate.empty());
        // init() emptied the settings before this row, so a single key here would mean that the
        // refused dialog had saved something.
        QVERIFY(programSettings().allKeys().isEmpty());
    }

    // The password typed in the dialog reaches the run but never the settings file: a new start
    // of the program has the user and an empty password box. A run that needs the password asks
    // for it as it begins, and holds the answer only in memory.
    void passwordIsNeverSaved() {
        TempDir site;
        // A page without links, so each crawl below ends after one page and leaves something in
        // the mirror to search.
        writeFileBytes(site / "index.html", "<p>no links</p>");
        FixtureServer server(site.str());
        Places places;
        const QString password = QStringLiteral("pw-Otter-93");
        {
            PlacedWindow p(places);
            OptionsDialog* dialog = openDialog(*p.window);
            chooseProfile(*dialog, LinkProfile::Web);
            dialog->httpUserBox()->setText(QStringLiteral("ana"));
            QCOMPARE(dialog->httpPasswordBox()->echoMode(), QLineEdit::Password);
            dialog->httpPasswordBox()->setText(password);
            pressOk(dialog);
            QVERIFY2(!dialog->isVisible(), qPrintable(dialog->problemLabel()->text()));
            QCOMPARE(p.state->options.httpPassword, password.toStdString());
        }
        QFile file(programSettings().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        // The user's name has to be there, which proves that this dialog was saved; without it the
        // missing password would prove nothing.
        QVERIFY(saved.contains("httpUser=ana"));
        QVERIFY2(!saved.contains(password.toUtf8()), saved.constData());

        PlacedWindow restarted(places);
        QCOMPARE(restarted.state->options.httpUser, std::string("ana"));
        QVERIFY(restarted.state->options.httpPassword.empty());
        QVERIFY(openDialog(*restarted.window)->httpPasswordBox()->text().isEmpty());
        // The dialog was opened only to look at its password box. Cancelling closes it before the
        // crawl starts and leaves the options as loaded.
        restarted.window->optionsDialog()->reject();

        QStringList asked;
        // Stands in for the password prompt, which would wait for a person. It records the user it
        // was asked about, so the test can count the questions.
        restarted.window->setPasswordAsker([&](const QString& user) -> std::optional<QString> {
            asked << user;
            return password;
        });
        restarted.window->addressBox()->setText(qs(server.url("/")));
        // The click returns when the crawl is over, so the checks can follow at once. The question
        // has to come once, with the saved user's name.
        restarted.window->button(Button::Crawl)->click();
        QCOMPARE(asked, QStringList{QStringLiteral("ana")});
        QCOMPARE(restarted.state->options.httpPassword, password.toStdString());
        // Held for the program's life: the next run does not ask again.
        restarted.window->button(Button::Crawl)->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY(file.open(QIODevice::ReadOnly) || file.isOpen());
        file.seek(0);
        QVERIFY(!file.readAll().contains(password.toUtf8()));
        // The mirror is searched as well, since a password could also leak into a saved page or a
        // side file. Folders are skipped because they have no content to read.
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(restarted.state->mirrorRoot)) {
            if (!entry.is_regular_file()) continue;
            QVERIFY2(readFileBytes(entry.path()).find(password.toStdString()) == std::string::npos,
                     entry.path().c_str());
        }
    }

    // Cancel after filling every box: the state, the settings and the next opening of the
    // dialog have the choices from before.
    void cancelChangesNothing() {
        Places places;
        writeFileBytes(places.dir / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
        PlacedWindow p(places);
        OptionsDialog* dialog = openDialog(*p.window);
        // At 0 the box shows a word in place of the number, meaning that the profile decides.
        QCOMPARE(dialog->jobsBox()->text(), QStringLiteral("默认"));
        chooseProfile(*dialog, LinkProfile::Web);
        dialog->jobsBox()->setValue(8);
        dialog->caCertificateBox()->setText(qs(places.dir / "ca.pem"));
        dialog->noCertificateCheckBox()->setChecked(true);
        dialog->obeyRobotsBox()->setChecked(false);
        dialog->waitBox()->setText(QStringLiteral("3"));
        dialog->randomWaitBox()->setChecked(true);
        dialog->limitRateBox()->setText(QStringLiteral("20k"));
        dialog->userAgentBox()->setText(QStringLiteral("Other/1"));
        dialog->reject();
        QVERIFY(!dialog->isVisible());
        // A reference to the live state, so the checks see what the run would use and not a copy
        // from before the dialog.
        const RunOptions& run = p.state->options;
        QCOMPARE(run.profile, LinkProfile::Seed);
        QCOMPARE(run.jobs, 0);
        QVERIFY(run.caCertificate.empty() && run.checkCertificates && run.obeyRobots);
        QVERIFY(run.wait == 0ms && !run.randomWait && run.limitRate == 0 && run.userAgent.empty());
        QCOMPARE(p.window->options(), WindowOptions{});
        QVERIFY(programSettings().allKeys().isEmpty());
        // Opening again has to refill the boxes from the options; otherwise the abandoned entries
        // would still be there and a later OK would apply them.
        QCOMPARE(openDialog(*p.window)->choices(), WindowOptions{});
    }

    // Under the seed's rules the web profile's boxes are greyed and say why; what they hold is
    // kept, saved and back when the web profile is chosen again. A missing CA file blocks OK
    // only where it would be used.
    void webChoicesWaitWhileTheSeedsRulesAreChosen() {
        Places places;
        PlacedWindow p(places);
        OptionsDialog* dialog = openDialog(*p.window);
        QVERIFY(!dialog->webGroup()->isEnabled());
        QVERIFY(!dialog->waitBox()->isEnabled());
        QVERIFY(!dialog->renderBox()->isEnabled());
        // The tooltip is there while the group is greyed and is gone once it can be used, as
        // checked a few steps below.
        QVERIFY(dialog->webGroup()->toolTip().contains(QStringLiteral("网页规则")));
        chooseProfile(*dialog, LinkProfile::Web);
        QVERIFY(dialog->webGroup()->isEnabled() && dialog->caBrowseButton()->isEnabled());
        QVERIFY(dialog->webGroup()->toolTip().isEmpty());
        // The name of a file that is never created. It is harmless under the seed's rules and
        // blocks OK under the web profile, which is the difference this test is about.
        const std::string missingCa = places.dir / "missing.pem";
        dialog->waitBox()->setText(QStringLiteral("3"));
        dialog->caCertificateBox()->setText(qs(missingCa));
        chooseProfile(*dialog, LinkProfile::Seed);
        QVERIFY(!dialog->webGroup()->isEnabled());
        QCOMPARE(dialog->waitBox()->text(), QStringLiteral("3"));
        // OK goes through although the certificate file is missing, because the seed's rules do
        // not use it. Both values still reach the state and the settings, as the next checks and
        // the restart show.
        pressOk(dialog);
        QVERIFY2(!dialog->isVisible(), qPrintable(dialog->problemLabel()->text()));
        QCOMPARE(p.state->options.profile, LinkProfile::Seed);
        QCOMPARE(p.state->options.wait, 3000ms);
        QCOMPARE(p.state->options.caCertificate, missingCa);

        PlacedWindow restarted(places);
        dialog = openDialog(*restarted.window);
        QVERIFY(!dialog->webGroup()->isEnabled());
        QCOMPARE(dialog->waitBox()->text(), QStringLiteral("3"));
        chooseProfile(*dialog, LinkProfile::Web);
        pressOk(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->problemLabel()->text().contains(qs(missingCa)));
        // The refused OK leaves the restarted program on the seed's rules, though the dialog shows
        // the web profile.
        QCOMPARE(restarted.state->options.profile, LinkProfile::Seed);
    }

    // A folder saved earlier that has gone (an unplugged drive) is not made again: the default
    // is used and the log says so.
    void savedFolderGoneAtStartUp() {
        Places places;
        const std::string gone = places.dir / "unplugged";
        // Writes the settings before the window exists, as an earlier run would have. saveOptions
        // is found through its WindowOptions argument, and the temporary QSettings is written out
        // when it is destroyed at the end of the statement.
        saveOptions(
            *std::make_unique<QSettings>(QString::fromLatin1(sitegrab::gui::kSettingsOrganisation),
                                         QString::fromLatin1(sitegrab::gui::kSettingsApplication)),
            firstChoices(LinkProfile::Seed, 0, qs(gone), false));
        PlacedWindow p(places);
        QCOMPARE(p.state->mirrorRoot, places.program + "/采集网站");
        // The whole log is compared, so this reason has to be the only line: a lost folder gives
        // its own wording and not the one for a read-only program folder.
        QCOMPARE(p.window->log(),
                 qs("所选文件夹不存在,网站保存在:" + places.program + "/采集网站\n"));
        QVERIFY(!std::filesystem::exists(gone));
        // The choice itself is kept for when the folder is back.
        QCOMPARE(p.window->options().mirrorFolder, qs(gone));
    }

    void settingsThatMakeNoSenseReadAsDefaults_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("maxPages");
        QTest::addColumn<bool>("web");
        QTest::addColumn<qint64>("expectedMax");
        QTest::newRow("saved values") << "web"
                                      << "25" << true << qint64{25};
        // One bad key does not spoil the others: the profile falls back to the seed's, and the
        // limit of 25 is still read.
        QTest::newRow("unknown profile") << "browser"
                                         << "25" << false << qint64{25};
        QTest::newRow("negative limit") << "seed"
                                        << "-5" << false << qint64{0};
        QTest::newRow("limit not a number") << "web"
                                            << "many" << true << qint64{0};
        // Past 2147483647, the largest 32-bit int, so the limit has to be read and kept in 64
        // bits.
        QTest::newRow("limit past int") << "web"
                                        << "5000000000" << true << qint64{5000000000};
    }

    void settingsThatMakeNoSenseReadAsDefaults() {
        QFETCH(QString, profile);
        QFETCH(QString, maxPages);
        QFETCH(bool, web);
        QFETCH(qint64, expectedMax);
        QSettings settings = programSettings();
        // Written as raw text under the keys the program uses, as a hand edit of the file would
        // be, which skips the checks of the dialog and of saveOptions.
        settings.setValue(QStringLiteral("options/profile"), profile);
        settings.setValue(QStringLiteral("options/maxPages"), maxPages);
        const WindowOptions read = sitegrab::gui::loadOptions(settings);
        QCOMPARE(read.profile, web ? LinkProfile::Web : LinkProfile::Seed);
        QCOMPARE(read.maxPages, expectedMax);
        // The spin box cannot hold it all; the dialog shows its largest value, not a wrap-around.
        OptionsDialog dialog;
        dialog.setChoices(read, QString());
        QVERIFY(dialog.maxPagesBox()->value() >= 0);
    }

    // A hand-edited value of the web profile's choices: what the command line takes reads as
    // it would there, anything else as the default.
    void webSettingsReadAsTheCommandLineReadsThem_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<WindowOptions>("expected");
        const WindowOptions defaults;
        // The program itself would save this as 90, but a person may write 1.5m, and 1.5 * 60 s =
        // 90000 ms is what it has to mean.
        QTest::newRow("wait in minutes")
            << "wait"
            << "1.5m" << defaultsWith([](WindowOptions& o) { o.wait = 90000ms; });
        // 2 * 1048576 = 2097152 bytes, with the same units as in the dialog's box.
        QTest::newRow("rate in MiB")
            << "limitRate"
            << "2M" << defaultsWith([](WindowOptions& o) { o.limitRate = 2097152; });
        QTest::newRow("wait not a number") << "wait"
                                           << "soon" << defaults;
        QTest::newRow("negative wait") << "wait"
                                       << "-1" << defaults;
        QTest::newRow("wait over a day") << "wait"
                                         << "3d" << defaults;
        QTest::newRow("rate not a number") << "limitRate"
                                           << "fast" << defaults;
        QTest::newRow("rate below a byte") << "limitRate"
                                           << "0.5" << defaults;
        QTest::newRow("certificate check left empty") << "checkCertificates"
                                                      << "" << defaults;
        QTest::newRow("robots left empty") << "obeyRobots"
                                           << "" << defaults;
        // 0 counts as false, so a setting that is on by default can be turned off this way.
        QTest::newRow("robots off as 0")
            << "obeyRobots"
            << "0" << defaultsWith([](WindowOptions& o) { o.obeyRobots = false; });
        // 2 is neither true nor false. It is not taken as true just because it is not zero, so the
        // default stays.
        QTest::newRow("random wait as a number") << "randomWait"
                                                 << "2" << defaults;
        QTest::newRow("link conversion neither true nor false") << "convertLinks"
                                                                << "sometimes" << defaults;
        QTest::newRow("jobs") << "jobs"
                              << "12" << defaultsWith([](WindowOptions& o) { o.jobs = 12; });
        QTest::newRow("jobs below one") << "jobs"
                                        << "-1" << defaults;
        // One past the largest number of jobs. It falls back to the default and is not cut down to
        // 64.
        QTest::newRow("jobs past the most") << "jobs"
                                            << "65" << defaults;
        QTest::newRow("jobs not a number") << "jobs"
                                           << "many" << defaults;
        QTest::newRow("User-Agent of two lines") << "userAgent"
                                                 << "Bot\nX-Injected: 1" << defaults;
    }

    void webSettingsReadAsTheCommandLineReadsThem() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(WindowOptions, expected);
        QSettings settings = programSettings();
        // Only one key is set per row, and the full options are compared, so a bad value also must
        // not disturb its neighbours.
        settings.setValue(QStringLiteral("options/") + key, value);
        QCOMPARE(sitegrab::gui::loadOptions(settings), expected);
    }

    // OK pressed while a crawl runs: the run keeps its rules and mirror, the next one gets the
    // new ones, which the crawl then obeys.
    void choicesDuringARunApplyWhenItEnds() {
        TempDir site;
        // The crawl has to pass through the slow link and then a.html to reach b.html. That gives
        // the test a moment in the middle of the run and leaves pages still to come after it.
        writeFileBytes(site / "index.html",
                       R"(<a href="/__/slow?bytes=3&delay=0.05">s</a><a href="a.html">a</a>)");
        writeFileBytes(site / "a.html", R"(<a href="b.html">b</a>)");
        writeFileBytes(site / "b.html", "b");
        writeFileBytes(site / "second.html", R"(<a href="c.html">c</a>)");
        writeFileBytes(site / "c.html", "c");
        FixtureServer server(site.str());
        Places places;
        PlacedWindow p(places);
        auto& w = *p.window;
        w.show();
        const std::string firstMirror = places.program + "/采集网站";

        // The hook runs at each event pump, and this flag makes it use the dialog once.
        bool pressed = false;
        // Gathers the result over the remaining pumps. A QVERIFY inside the hook would only leave
        // the hook, so the test checks the flag after the run.
        bool unchangedDuringRun = true;
        w.onPump = [&] {
            // The log naming the slow page is the sign that the crawl is under way, so OK falls
            // inside the run and not before it.
            if (!pressed && w.log().contains(QStringLiteral("/__/slow"))) {
                pressed = true;
                OptionsDialog* dialog = openDialog(w);
                // A limit of 1 has already been reached by now. If it took effect at once, the run
                // would stop early and b.html would be missing from the mirror.
                dialog->maxPagesBox()->setValue(1);
                dialog->folderBox()->setText(qs(places.chosen));
                pressOk(dialog);
            }
            if (pressed) {
                unchangedDuringRun = unchangedDuringRun && p.state->options.maxPages == 0 &&
                                     p.state->mirrorRoot == firstMirror;
            }
        };
        w.addressBox()->setText(qs(server.url("/index.html")));
        // The crawl runs inside this click and pumps events as it goes, so when the call returns
        // the run is over and the waiting choices have been applied.
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        QVERIFY(pressed);
        QVERIFY(unchangedDuringRun);
        QVERIFY(w.logText().ends_with("采集已经完成!"));
        // The last page of the chain, in the old folder: the run went on without the new limit and
        // did not change its mirror halfway.
        QCOMPARE(readFileBytes(firstMirror + "/b.html"), std::string("b"));
        QCOMPARE(p.state->options.maxPages, std::int64_t{1});
        QCOMPARE(p.state->mirrorRoot, places.chosen + "/采集网站");

        w.onPump = nullptr;
        // Emptied so that the whole text of the second run can be compared below.
        w.logBox()->clear();
        w.addressBox()->setText(qs(server.url("/second.html")));
        QTest::mouseClick(w.button(Button::Crawl), Qt::LeftButton);
        // With the limit now 1, second.html is fetched, its link to c.html is not followed, and
        // the log gives the limit as the reason before the closing line.
        QCOMPARE(w.logText(), "开始采集..." + server.url("/second.html") + "      采集完成√\n" +
                                  "已达到网页数上限:1\n采集已经完成!");
        QCOMPARE(readFileBytes(places.chosen + "/采集网站/second.html"),
                 std::string(R"(<a href="c.html">c</a>)"));
        // The second run has to write in the new folder and leave the old one as it was.
        QVERIFY(!std::filesystem::exists(firstMirror + "/second.html"));
    }
};

// runGuiTests sets the offscreen platform and the temporary settings folder before the application
// exists; the dialog tests depend on both.
int main(int argc, char** argv) {
    return sitegrab::testing::runGuiTests<OptionsDialogTest>(argc, argv);
}

#include "options_dialog_test.moc"
