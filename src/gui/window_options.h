#pragma once

// What the options dialog sets, how it is kept in the settings, and where the mirror goes.

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#ifndef Q_MOC_RUN
#include "run/app_state.h"
#include "run/run_options.h"
#endif

class QSettings;

namespace sitegrab::gui {

// The choices of the options dialog, as saved between runs of the program: the run's options
// (all but what becomes of an earlier run's state, which each command decides) and the folder
// that holds the mirror.
struct WindowOptions : run::RunOptions {
    QString mirrorFolder;  // the folder that holds 采集网站; empty: the default

    bool operator==(const WindowOptions&) const = default;
};

// The settings store of the desktop program (~/.config/sitegrab/sitegrab.conf); tests redirect
// it with QSettings::setPath.
inline constexpr const char* kSettingsOrganisation = "sitegrab";
inline constexpr const char* kSettingsApplication = "sitegrab";

// The run options are kept under the option table's keys and texts; values the settings file
// cannot hold sensibly (a hand-edited file) read as the defaults.
WindowOptions loadOptions(QSettings& settings);
void saveOptions(QSettings& settings, const WindowOptions& options);

// The text the dialog shows for an option: the one its setting keeps ("1.5", "200k"; none is "").
QString settingText(std::string_view longName, const run::RunOptions& options);

// Sets the run options the choices stand for, leaving what becomes of an earlier run as it is;
// the mirror root is decided by mirrorRootChoice.
void copyChoicesInto(const WindowOptions& options, run::RunOptions& run);

// Where a mirror can go, and how to tell whether a folder takes it.
struct MirrorPlaces {
    std::string programFolder;   // run::runDirectory()
    std::string downloadFolder;  // QStandardPaths::DownloadLocation, empty when unknown
    // True when a mirror can be stored below the folder.
    std::function<bool(const std::string& folder)> canHoldMirror;
};

// The places of this program on this machine, with the real access test.
MirrorPlaces systemMirrorPlaces();

// access(W_OK) on folder/采集网站 where it exists, else on folder itself.
bool folderCanHoldMirror(const std::string& folder);

enum class MirrorReason {
    Chosen,                 // the folder chosen in the dialog
    ProgramFolder,          // beside the program, as the seed did
    ProgramFolderReadOnly,  // the program's folder cannot be written: the download folder
    ChosenFolderMissing,    // the chosen folder is not a folder (any more): the default
};

struct MirrorChoice {
    std::string root;  // the folder named 采集网站 itself
    MirrorReason reason = MirrorReason::ProgramFolder;
};

// A chosen folder that exists wins; else the program's folder where it can be written; else
// the download folder. isFolder tells whether a chosen path names an existing folder.
MirrorChoice mirrorRootChoice(const QString& chosenFolder, const MirrorPlaces& places,
                              const std::function<bool(const QString&)>& isFolder);

// The log line that says why the mirror is not where it used to be; empty when nothing to say.
std::string mirrorNotice(const MirrorChoice& choice);

}  // namespace sitegrab::gui
