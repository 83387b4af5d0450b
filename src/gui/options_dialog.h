#pragma once

// The options dialog: the link profile, the page limit, the mirror folder, link conversion, the
// transfers at once and the web profile's TLS and manners.

#include <QDialog>
#include <QString>
#include <string_view>

#include "gui/window_options.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace sitegrab::gui {

class OptionsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit OptionsDialog(QWidget* parent = nullptr);

    // Fills the controls; defaultFolder is shown greyed in the empty folder box.
    void setChoices(const WindowOptions& options, const QString& defaultFolder);
    WindowOptions choices() const;

    // OK is taken only when every box reads: the folder box empty or an existing folder, under
    // the web profile the CA box empty or an existing file, a wait and a rate the command line
    // would take, a one-line User-Agent. Otherwise the dialog stays open and says why.
    void accept() override;

    QComboBox* profileBox() const { return profile_; }
    QSpinBox* maxPagesBox() const { return maxPages_; }
    QLineEdit* folderBox() const { return folder_; }
    QPushButton* browseButton() const { return browse_; }
    QCheckBox* convertLinksBox() const { return convertLinks_; }
    QCheckBox* adjustExtensionBox() const { return adjustExtension_; }
    QSpinBox* jobsBox() const { return jobs_; }
    QLabel* problemLabel() const { return problem_; }
    // "继续上次的运行": resumes the run recorded in the mirror folder in use.
    QPushButton* resumeButton() const { return resume_; }
    // "更新镜像": updates the mirror in the folder in use from the address it records.
    QPushButton* updateButton() const { return update_; }
    // The web profile's choices, disabled (values kept) while the seed's rules are chosen.
    QGroupBox* webGroup() const { return webGroup_; }
    QLineEdit* caCertificateBox() const { return caCertificate_; }
    QPushButton* caBrowseButton() const { return caBrowse_; }
    QCheckBox* noCertificateCheckBox() const { return noCertificateCheck_; }
    QCheckBox* obeyRobotsBox() const { return obeyRobots_; }
    QLineEdit* waitBox() const { return wait_; }
    QCheckBox* randomWaitBox() const { return randomWait_; }
    QLineEdit* limitRateBox() const { return limitRate_; }
    QLineEdit* maxFilesizeBox() const { return maxFilesize_; }
    QLineEdit* speedLimitBox() const { return speedLimit_; }
    QLineEdit* userAgentBox() const { return userAgent_; }
    QCheckBox* renderBox() const { return render_; }
    QLineEdit* renderWaitBox() const { return renderWait_; }
    QCheckBox* renderKeepScriptsBox() const { return renderKeepScripts_; }
    // How the web profile reaches the site: the proxy (the system's, none, or this URL), the
    // cookies files, a login whose password is held for this program's life and never saved, and
    // extra header lines, one a line.
    QGroupBox* accessGroup() const { return accessGroup_; }
    QComboBox* proxyChoiceBox() const { return proxyChoice_; }
    QLineEdit* proxyBox() const { return proxy_; }
    QLineEdit* loadCookiesBox() const { return loadCookies_; }
    QLineEdit* saveCookiesBox() const { return saveCookies_; }
    QCheckBox* keepSessionCookiesBox() const { return keepSessionCookies_; }
    QLineEdit* httpUserBox() const { return httpUser_; }
    QLineEdit* httpPasswordBox() const { return httpPassword_; }
    QPlainTextEdit* headersBox() const { return headers_; }

    // What goes into the copy: wget's scope options, each box read as the command line reads
    // the option it names.
    QGroupBox* scopeGroup() const { return scopeGroup_; }
    QLineEdit* levelBox() const { return level_; }
    QCheckBox* noParentBox() const { return noParent_; }
    QLineEdit* acceptBox() const { return accept_; }
    QLineEdit* rejectBox() const { return reject_; }
    QComboBox* regexTypeBox() const { return regexType_; }
    QLineEdit* acceptRegexBox() const { return acceptRegex_; }
    QLineEdit* rejectRegexBox() const { return rejectRegex_; }
    QLineEdit* includeDirectoriesBox() const { return includeDirectories_; }
    QLineEdit* excludeDirectoriesBox() const { return excludeDirectories_; }
    QCheckBox* spanHostsBox() const { return spanHosts_; }
    QLineEdit* domainsBox() const { return domains_; }
    QLineEdit* excludeDomainsBox() const { return excludeDomains_; }
    QLineEdit* quotaBox() const { return quota_; }

  private:
    // The choices as the boxes read, and why not when one does not.
    struct Reading {
        WindowOptions options;
        QString problem;  // empty when every box reads
    };
    Reading read() const;
    // A box read by the command line's reader of longName, so both take the same texts and say
    // the same of those they do not take; an empty box is the option not given. The first
    // problem is the one told: invalid with the reason for its %1, or by default the option's
    // name and the reason.
    static void readBox(Reading& reading, const QLineEdit* box, std::string_view longName,
                        const QString& invalid = {});
    void browseFolder();
    void browseCaCertificate();
    void showProfile();
    QGroupBox* makeAccessGroup();
    void setAccessChoices(const WindowOptions& options);
    void readAccess(Reading& reading) const;
    QGroupBox* makeScopeGroup();
    void setScopeChoices(const WindowOptions& options);
    void readScope(Reading& reading) const;

    QFormLayout* form_ = nullptr;
    QComboBox* profile_ = nullptr;
    QSpinBox* maxPages_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* convertLinks_ = nullptr;
    QCheckBox* adjustExtension_ = nullptr;
    QSpinBox* jobs_ = nullptr;
    QGroupBox* webGroup_ = nullptr;
    QLineEdit* caCertificate_ = nullptr;
    QPushButton* caBrowse_ = nullptr;
    QCheckBox* noCertificateCheck_ = nullptr;
    QCheckBox* obeyRobots_ = nullptr;
    QLineEdit* wait_ = nullptr;
    QCheckBox* randomWait_ = nullptr;
    QLineEdit* limitRate_ = nullptr;
    QLineEdit* maxFilesize_ = nullptr;
    QLineEdit* speedLimit_ = nullptr;
    QLineEdit* userAgent_ = nullptr;
    QCheckBox* render_ = nullptr;
    QLineEdit* renderWait_ = nullptr;
    QCheckBox* renderKeepScripts_ = nullptr;
    QGroupBox* accessGroup_ = nullptr;
    QComboBox* proxyChoice_ = nullptr;
    QLineEdit* proxy_ = nullptr;
    QLineEdit* loadCookies_ = nullptr;
    QPushButton* loadCookiesBrowse_ = nullptr;
    QLineEdit* saveCookies_ = nullptr;
    QCheckBox* keepSessionCookies_ = nullptr;
    QLineEdit* httpUser_ = nullptr;
    QLineEdit* httpPassword_ = nullptr;
    QPlainTextEdit* headers_ = nullptr;
    QGroupBox* scopeGroup_ = nullptr;
    QLineEdit* level_ = nullptr;
    QCheckBox* noParent_ = nullptr;
    QLineEdit* accept_ = nullptr;
    QLineEdit* reject_ = nullptr;
    QComboBox* regexType_ = nullptr;
    QLineEdit* acceptRegex_ = nullptr;
    QLineEdit* rejectRegex_ = nullptr;
    QLineEdit* includeDirectories_ = nullptr;
    QLineEdit* excludeDirectories_ = nullptr;
    QCheckBox* spanHosts_ = nullptr;
    QLineEdit* domains_ = nullptr;
    QLineEdit* excludeDomains_ = nullptr;
    QLineEdit* quota_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* update_ = nullptr;
};

}  // namespace sitegrab::gui
