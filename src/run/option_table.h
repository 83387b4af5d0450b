#pragma once

// The options a run can be given, one row each: the command line's names and --help lines, the
// reading of a typed value with its reason when it does not read, the window's setting in
// sitegrab.conf and the run state's row in run.db. The command line, the window's settings and
// the state all go through these rows, so an option is described once.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run_options.h"

namespace sitegrab::run {

// How the command line puts the reason a value does not read.
enum class ProblemWording {
    AfterName,   // "option '--jobs' needs a number from 1 to 64"
    AfterColon,  // "option '--wait': a wait of "2d" is longer than a day"
    Whole,       // "options '--resume' and '--fresh' exclude each other"
};

struct OptionRow {
    std::string_view shortName{};  // "-j"; empty when there is none
    std::string_view longName{};   // "--jobs"
    std::string_view alsoName{};   // another long name of the same option ("--update"), or none
    // Whether a value follows (--jobs N, --jobs=N; for a short name -j N and -jN, but never -j-N,
    // which is no option at all). Without one it is a switch.
    bool takesValue = false;
    std::string_view help{};  // its lines of --help as printed, each ending in a line break
    ProblemWording wording = ProblemWording::AfterName;
    // Sets the option from the typed value (a switch is given none); empty when it read, else
    // why not.
    std::string (*read)(std::string_view value, RunOptions& options) = nullptr;

    // The window's setting ("options/limitRate"); empty when the window keeps none.
    std::string_view settingKey{};
    std::string (*settingText)(const RunOptions& options) = nullptr;
    // A text that does not read (a hand-edited file, a key missing) leaves the option as it was.
    void (*readSetting)(std::string_view text, RunOptions& options) = nullptr;

    // The run state's row ("option.limit_rate"); empty when the state keeps none.
    std::string_view stateKey{};
    std::string (*stateText)(const RunOptions& options) = nullptr;
    // False when the text cannot be this option's: the state is damaged.
    bool (*readState)(std::string_view text, RunOptions& options) = nullptr;
};

// True when the text can go on a request's header line: no control character but a tab rides
// along. The window's User-Agent, typed or kept, must be such a text.
bool isHeaderLineText(std::string_view text);

// Every row, in the order --help lists them.
std::span<const OptionRow> optionTable();

// The row whose long name this is; the name must be one of the table's.
const OptionRow& optionNamed(std::string_view longName);

// The command line's error for a value of row that does not read for this reason.
std::string commandLineProblem(const OptionRow& row, std::string_view reason);

// The rows' --help lines, one after the other.
std::string optionsHelp();

// The window's settings of the options, as (key, text) in the table's order.
std::vector<std::pair<std::string_view, std::string>> settingTexts(const RunOptions& options);
// Reads each setting from textOf(key) (empty for a missing key) into options.
template <class TextOf>
void readSettings(RunOptions& options, TextOf&& textOf) {
    for (const OptionRow& row : optionTable()) {
        if (!row.settingKey.empty()) row.readSetting(textOf(row.settingKey), options);
    }
}

// The options as the run state's meta rows, one per option it keeps, so a state names what its
// run chose.
std::vector<std::pair<std::string, std::string>> optionRows(const RunOptions& options);
// Reads one meta row "option.*" into options; false when its value cannot be the option's. A
// row this build does not know leaves the options as they were.
bool readOption(RunOptions& options, std::string_view key, std::string_view value);

}  // namespace sitegrab::run
