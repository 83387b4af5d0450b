/*
 * Builds and runs the options dialog: it shows a WindowOptions in Qt controls and turns the
 * controls back into a new one. setChoices fills the controls, the user edits them, and read, with
 * readAccess and readScope, collects them into a Reading that pairs the options with the first
 * problem found. accept and choices each call read afresh, so no parsed result is kept between
 * them. Texts with a command line option go through that option's reader in the option table,
 * which writes into the options and returns a reason, empty on success. The chosen link profile
 * greys out the web and access groups, and it is read first because later checks depend on it.
 */
#include "gui/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>
#include <string>

#include "run/option_table.h"

namespace sitegrab::gui {
namespace {

// A typed path as an absolute clean one ("~/" is the home folder); empty stays empty.
QString pathChoice(const QLineEdit* box) {
    QString typed = box->text().trimmed();
    // Callers take an empty result as "nothing chosen". Without this return an empty box would
    // resolve to the current folder.
    if (typed.isEmpty()) return {};
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
        // Only the tilde is dropped and the slash stays: "~/sites" becomes the home path plus
        // "/sites", and "~" alone becomes the home path. A name like "~bob" is not matched and
        // counts as a relative name.
        typed = QDir::homePath() + typed.mid(1);
    }
    // A relative name means the program's folder, the current folder of the running program.
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

// The placeholder shows only while the box is empty, so it is the place to say what leaving the
// box empty means, such as 不保存.
QLineEdit* lineBox(QWidget* parent, const QString& placeholder) {
    auto* box = new QLineEdit(parent);
    box->setClearButtonEnabled(true);
    box->setPlaceholderText(placeholder);
    return box;
}

// The option's own --help text, so the box says what the command line says.
QString helpOf(std::string_view longName) {
    return QString::fromStdString(std::string(run::optionNamed(longName).help)).trimmed();
}

// The stretch of 1 gives spare width to the box and leaves the button at its own size. The row has
// no parent here; the form that takes it in addRow becomes its owner.
QHBoxLayout* rowWithButton(QLineEdit* box, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(box, 1);
    row->addWidget(button);
    return row;
}

}  // namespace

// Creates the controls with their connections first and the layouts after. The group pointers have
// to be set before showProfile runs at the end, since it uses them without a null test.
OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("选项"));
    setWindowTitle(QStringLiteral("选项"));

    // Each item carries its LinkProfile as data. Lookups go by that data and not by position, so
    // the items can be reordered freely.
    profile_ = new QComboBox(this);
    profile_->addItem(QStringLiteral("原有规则 (双引号的 src/href/background)"),
                      static_cast<int>(run::LinkProfile::Seed));
    profile_->addItem(QStringLiteral("网页规则 (按浏览器的方式读网页)"),
                      static_cast<int>(run::LinkProfile::Web));
    // Connected after the items are added: the first addItem moves the index from -1 to 0 and
    // emits the signal, and showProfile would then reach webGroup_ while it is still null.
    connect(profile_, &QComboBox::currentIndexChanged, this, [this] { showProfile(); });

    maxPages_ = new QSpinBox(this);
    // The minimum, 0, is displayed as the special text 不限, so the value 0 read back from this box
    // means no limit.
    maxPages_->setRange(0, std::numeric_limits<int>::max());
    maxPages_->setSpecialValueText(QStringLiteral("不限"));

    folder_ = new QLineEdit(this);
    folder_->setClearButtonEnabled(true);
    browse_ = new QPushButton(QStringLiteral("浏览..."), this);
    connect(browse_, &QPushButton::clicked, this, [this] { browseFolder(); });

    form_ = new QFormLayout;
    form_->addRow(QStringLiteral("链接规则:"), profile_);
    form_->addRow(QStringLiteral("网页数上限:"), maxPages_);
    form_->addRow(QStringLiteral("保存到文件夹:"), rowWithButton(folder_, browse_));
    convertLinks_ = new QCheckBox(QStringLiteral("把网页中的链接改为本地链接 (-k)"), this);
    form_->addRow(QString(), convertLinks_);
    adjustExtension_ = new QCheckBox(QStringLiteral("网页名加 .html, 样式表名加 .css (-E)"), this);
    form_->addRow(QString(), adjustExtension_);
    jobs_ = new QSpinBox(this);
    // As with the page limit, 0 is displayed as words, here 默认, and reaches the options as 0.
    // run::kMaxJobs bounds what can be entered.
    jobs_->setRange(0, run::kMaxJobs);
    jobs_->setSpecialValueText(QStringLiteral("默认"));
    jobs_->setToolTip(QStringLiteral("默认: 原有规则 1 个, 网页规则 4 个 (-j)"));
    form_->addRow(QStringLiteral("同时传输数:"), jobs_);

    webGroup_ = new QGroupBox(QStringLiteral("网页规则的请求"), this);
    caCertificate_ = lineBox(webGroup_, QStringLiteral("只用系统的证书"));
    caBrowse_ = new QPushButton(QStringLiteral("浏览..."), webGroup_);
    connect(caBrowse_, &QPushButton::clicked, this, [this] { browseCaCertificate(); });
    noCertificateCheck_ = new QCheckBox(QStringLiteral("不检查证书"), webGroup_);
    obeyRobots_ = new QCheckBox(QStringLiteral("遵守 robots.txt"), webGroup_);
    wait_ = lineBox(webGroup_, QStringLiteral("不等待 (如 2、0.5、1m)"));
    randomWait_ = new QCheckBox(QStringLiteral("随机等待 (间隔的 0.5 到 1.5 倍)"), webGroup_);
    limitRate_ = lineBox(webGroup_, QStringLiteral("不限 (如 200k、1.5M)"));
    maxFilesize_ = lineBox(webGroup_, QStringLiteral("默认 1024M (0 为不限)"));
    speedLimit_ = lineBox(webGroup_, QStringLiteral("默认 512 (0 为不限)"));
    userAgent_ = lineBox(webGroup_, QStringLiteral("默认 (浏览器的格式, 含 sitegrab)"));
    render_ = new QCheckBox(QStringLiteral("用浏览器渲染网页"), webGroup_);
    render_->setToolTip(helpOf("--render"));
    renderWait_ = lineBox(webGroup_, QStringLiteral("默认 10"));
    renderKeepScripts_ = new QCheckBox(QStringLiteral("保留渲染后网页中的脚本"), webGroup_);
    // Passing the group to the layout installs it there. The rows take the controls in the order
    // they are added, which need not be the order of creation above.
    auto* webForm = new QFormLayout(webGroup_);
    webForm->addRow(QStringLiteral("CA 证书文件:"), rowWithButton(caCertificate_, caBrowse_));
    webForm->addRow(QString(), noCertificateCheck_);
    webForm->addRow(QString(), obeyRobots_);
    webForm->addRow(QStringLiteral("请求间隔 (秒):"), wait_);
    webForm->addRow(QString(), randomWait_);
    webForm->addRow(QStringLiteral("每个传输限速 (字节/秒):"), limitRate_);
    webForm->addRow(QStringLiteral("单个文件上限 (字节):"), maxFilesize_);
    webForm->addRow(QStringLiteral("最低速度 (字节/秒, 60 秒内):"), speedLimit_);
    webForm->addRow(QStringLiteral("User-Agent:"), userAgent_);
    webForm->addRow(QString(), render_);
    webForm->addRow(QStringLiteral("每个网页渲染最长 (秒):"), renderWait_);
    webForm->addRow(QString(), renderKeepScripts_);

    accessGroup_ = makeAccessGroup();
    scopeGroup_ = makeScopeGroup();

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("选项_问题"));
    // Messages quote what the user typed, such as a path or a header line. As plain text, a name
    // containing "<b>" is shown literally and not rendered as markup.
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // The pointer names QDialog::accept, but accept is virtual, so the call lands in this class's
    // override and OK goes through the checks there.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The window wires it to its 继续 action; the choices typed here are not taken by it.
    resume_ = buttons->addButton(QStringLiteral("继续上次的运行"), QDialogButtonBox::ResetRole);
    // The reset role makes the button box emit neither accepted nor rejected, so a click here does
    // not run accept or close the dialog by itself.
    resume_->setObjectName(QStringLiteral("选项_继续"));
    // Push buttons in a dialog are auto-default, so with the focus here Enter would press this
    // one. Turned off, Enter stays with the dialog's default button.
    resume_->setAutoDefault(false);
    // Wired to the window's 更新镜像 action, as 继续 is.
    update_ = buttons->addButton(QStringLiteral("更新镜像"), QDialogButtonBox::ResetRole);
    update_->setObjectName(QStringLiteral("选项_更新镜像"));
    update_->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form_);
    layout->addWidget(webGroup_);
    layout->addWidget(accessGroup_);
    layout->addWidget(scopeGroup_);
    layout->addWidget(problem_);
    // Extra height goes into this gap, which keeps the buttons at the bottom edge.
    layout->addStretch(1);
    layout->addWidget(buttons);
    // Sets the enabled state for the initial profile, because the items were added before the
    // signal was connected.
    showProfile();
    // Done last, when all rows are in the layout and sizeHint can count them.
    resize(520, sizeHint().height());
}

// Counterpart of read: an option added to the dialog has to be handled in both, or a shown value
// is lost when the choices are read back.
void OptionsDialog::setChoices(const WindowOptions& options, const QString& defaultFolder) {
    profile_->setCurrentIndex(profile_->findData(static_cast<int>(options.profile)));
    // maxPages is 64 bits wide and the spin box holds an int. Limiting before the cast turns
    // 3000000000 into 2147483647, where the bare cast could give a negative number.
    maxPages_->setValue(static_cast<int>(
        std::min<std::int64_t>(options.maxPages, std::numeric_limits<int>::max())));
    folder_->setText(options.mirrorFolder);
    // Only a hint: the box itself stays empty, so read returns an empty mirrorFolder and not this
    // default path.
    folder_->setPlaceholderText(QStringLiteral("默认: %1").arg(defaultFolder));
    convertLinks_->setChecked(options.convertLinks);
    adjustExtension_->setChecked(options.adjustExtension);
    caCertificate_->setText(QString::fromStdString(options.caCertificate));
    // The box asks for the opposite of the option: ticked means checkCertificates is false. read
    // turns it round again.
    noCertificateCheck_->setChecked(!options.checkCertificates);
    obeyRobots_->setChecked(options.obeyRobots);
    wait_->setText(settingText("--wait", options));
    randomWait_->setChecked(options.randomWait);
    limitRate_->setText(settingText("--limit-rate", options));
    maxFilesize_->setText(settingText("--max-filesize", options));
    speedLimit_->setText(settingText("--speed-limit", options));
    userAgent_->setText(QString::fromStdString(options.userAgent));
    render_->setChecked(options.render);
    renderWait_->setText(settingText("--render-wait", options));
    renderKeepScripts_->setChecked(options.renderKeepScripts);
    jobs_->setValue(options.jobs);
    setAccessChoices(options);
    setScopeChoices(options);
    // A message left by an earlier refused OK would not belong to the values just loaded.
    problem_->hide();
}

// Drops the problem and returns the options even when some box did not read. They are known to
// have passed the checks only after accept has let the dialog close.
WindowOptions OptionsDialog::choices() const { return read().options; }

void OptionsDialog::readBox(Reading& reading, const QLineEdit* box, std::string_view longName,
                            const QString& invalid) {
    const std::string typed = box->text().trimmed().toStdString();
    // The reader is not called for an empty box, so the field keeps the value a new WindowOptions
    // gives it.
    if (typed.empty()) return;
    // Runs even when a problem is already recorded, so later boxes still reach the options; only
    // their reasons are dropped.
    const std::string reason = run::optionNamed(longName).read(typed, reading.options);
    if (reason.empty() || !reading.problem.isEmpty()) return;
    const QString why = QString::fromStdString(reason);
    // For "--level", which passes no text of its own, this gives "--level 无效: " and the reason;
    // for "--wait" it gives "请求间隔无效: " and the reason. Both values go into one arg call, so a "%1"
    // or "%2" inside them is not replaced again. The name is built with its size because a
    // string_view need not end in a null.
    reading.problem =
        invalid.isEmpty()
            ? QStringLiteral("%1 无效: %2")
                  .arg(QString::fromUtf8(longName.data(), static_cast<qsizetype>(longName.size())),
                       why)
            : invalid.arg(why);
}

// Starts from a new WindowOptions, not from the one given to setChoices, so a field that no
// control sets comes back at its default. Reading goes on after a problem. The order of the steps
// decides which of several problems is told: a missing folder comes before a bad wait.
OptionsDialog::Reading OptionsDialog::read() const {
    Reading reading;
    WindowOptions& options = reading.options;
    // Keeps the first problem, the same rule readBox follows.
    auto refuse = [&reading](const QString& why) {
        if (reading.problem.isEmpty()) reading.problem = why;
    };
    // Has to come before the CA file check and readAccess, both of which look at options.profile.
    options.profile = static_cast<run::LinkProfile>(profile_->currentData().toInt());
    options.maxPages = maxPages_->value();
    options.mirrorFolder = pathChoice(folder_);
    // A folder is never made here: a mistyped name must not become a folder somewhere.
    if (!options.mirrorFolder.isEmpty() && !QFileInfo(options.mirrorFolder).isDir()) {
        // Shows the resolved path, so for a relative name the user sees where the folder was
        // looked for.
        refuse(QStringLiteral("文件夹不存在: %1").arg(options.mirrorFolder));
    }
    options.convertLinks = convertLinks_->isChecked();
    options.adjustExtension = adjustExtension_->isChecked();
    options.jobs = jobs_->value();

    const QString caCertificate = pathChoice(caCertificate_);
    options.caCertificate = caCertificate.toStdString();
    // Checked only where it is used: a kept choice of the web profile does not block the seed's.
    if (options.profile == run::LinkProfile::Web && !caCertificate.isEmpty() &&
        !QFileInfo(caCertificate).isFile()) {
        refuse(QStringLiteral("证书文件不存在: %1").arg(caCertificate));
    }
    options.checkCertificates = !noCertificateCheck_->isChecked();
    options.obeyRobots = obeyRobots_->isChecked();
    readBox(reading, wait_, "--wait", QStringLiteral("请求间隔无效: %1"));
    options.randomWait = randomWait_->isChecked();
    readBox(reading, limitRate_, "--limit-rate", QStringLiteral("限速无效: %1"));
    readBox(reading, maxFilesize_, "--max-filesize", QStringLiteral("文件上限无效: %1"));
    readBox(reading, speedLimit_, "--speed-limit", QStringLiteral("最低速度无效: %1"));
    options.render = render_->isChecked();
    readBox(reading, renderWait_, "--render-wait", QStringLiteral("渲染时间无效: %1"));
    options.renderKeepScripts = renderKeepScripts_->isChecked();
    const QString agent = userAgent_->text().trimmed();
    // It goes on a header line: no line break may ride along.
    if (run::isHeaderLineText(agent.toStdString())) {
        options.userAgent = agent.toStdString();
    } else {
        refuse(QStringLiteral("User-Agent 只能是一行文字"));
    }
    // Both calls add to the same Reading, so a problem found above is the one that stays.
    readAccess(reading);
    readScope(reading);
    return reading;
}

// Reads the boxes again on each OK, including the file system tests, so a folder created since the
// last try is noticed.
void OptionsDialog::accept() {
    const Reading reading = read();
    if (!reading.problem.isEmpty()) {
        problem_->setText(reading.problem);
        problem_->show();
        // Returning without QDialog::accept is what keeps the dialog open, with the typed values
        // in place.
        return;
    }
    problem_->hide();
    QDialog::accept();
}

// Disabling a group box disables the controls inside it without changing their values. The scope
// group is left alone, as its choices are not tied to the web profile as a whole.
void OptionsDialog::showProfile() {
    const bool web = profile_->currentData().toInt() == static_cast<int>(run::LinkProfile::Web);
    webGroup_->setEnabled(web);
    accessGroup_->setEnabled(web);
    // Under the web profile the string is null, which removes the tooltip; otherwise it explains
    // why the groups are grey.
    const QString onlyWeb = web ? QString()
                                : QStringLiteral(
                                      "只用于网页规则; 原有规则的请求保持原样。"
                                      "这里的选择会保留, 选网页规则时生效。");
    webGroup_->setToolTip(onlyWeb);
    accessGroup_->setToolTip(onlyWeb);
}

// ---- How the web profile reaches the site

namespace {

// Exists only as item data of the proxy combo box. WindowOptions has no such field:
// setAccessChoices derives the choice from useProxies and the two proxy URLs, and readAccess turns
// it back into them.
enum ProxyChoice { kSystemProxy, kNoProxy, kThisProxy };

}  // namespace

// Called once, by the constructor. The group is made with the dialog as parent and the controls
// with the group as parent, so Qt frees them all with the dialog.
QGroupBox* OptionsDialog::makeAccessGroup() {
    auto* group = new QGroupBox(QStringLiteral("访问网站"), this);
    proxyChoice_ = new QComboBox(group);
    proxyChoice_->addItem(QStringLiteral("使用系统的设置 (http_proxy 等)"), kSystemProxy);
    proxyChoice_->addItem(QStringLiteral("不用代理"), kNoProxy);
    proxyChoice_->addItem(QStringLiteral("使用这个代理:"), kThisProxy);
    proxy_ = lineBox(group, QStringLiteral("http://主机:端口 (也可 https、socks5、socks5h)"));
    proxy_->setToolTip(QStringLiteral("代理的密码 (user:password@) 不会保存"));
    connect(proxyChoice_, &QComboBox::currentIndexChanged, this,
            [this] { proxy_->setEnabled(proxyChoice_->currentData().toInt() == kThisProxy); });
    loadCookies_ = lineBox(group, QStringLiteral("不读 (浏览器导出的 cookies.txt)"));
    loadCookiesBrowse_ = new QPushButton(QStringLiteral("浏览..."), group);
    // Opens at the typed file, or at the home folder when the box is empty. Cancelling gives an
    // empty name and leaves the box as it was.
    connect(loadCookiesBrowse_, &QPushButton::clicked, this, [this] {
        const QString typed = pathChoice(loadCookies_);
        const QString picked = QFileDialog::getOpenFileName(
            this, QStringLiteral("Cookie 文件"), typed.isEmpty() ? QDir::homePath() : typed,
            QStringLiteral("Cookie 文件 (*.txt);;所有文件 (*)"));
        if (!picked.isEmpty()) loadCookies_->setText(QDir::toNativeSeparators(picked));
    });
    saveCookies_ = lineBox(group, QStringLiteral("不保存"));
    keepSessionCookies_ = new QCheckBox(QStringLiteral("也保存会话 cookie"), group);
    httpUser_ = lineBox(group, QStringLiteral("不登录 (Basic 或 Digest 认证)"));
    httpUser_->setToolTip(QStringLiteral("只发给起始地址的主机"));
    httpPassword_ = lineBox(group, QStringLiteral("不保存; 空着则开始运行时询问"));
    httpPassword_->setEchoMode(QLineEdit::Password);
    headers_ = new QPlainTextEdit(group);
    headers_->setPlaceholderText(QStringLiteral("每行一个, 如 X-Token: abc"));
    // Tab moves on to the next control, as in the one-line boxes, and does not put a tab into a
    // header.
    headers_->setTabChangesFocus(true);
    // Three lines of text plus 12 pixels: with a line spacing of 16 the box is 60 pixels high.
    // Longer lists scroll.
    headers_->setFixedHeight(headers_->fontMetrics().lineSpacing() * 3 + 12);

    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("代理:"), proxyChoice_);
    form->addRow(QString(), proxy_);
    form->addRow(QStringLiteral("读取 Cookie 文件:"),
                 rowWithButton(loadCookies_, loadCookiesBrowse_));
    form->addRow(QStringLiteral("结束时保存 Cookie 到:"), saveCookies_);
    form->addRow(QString(), keepSessionCookies_);
    form->addRow(QStringLiteral("用户名:"), httpUser_);
    form->addRow(QStringLiteral("密码:"), httpPassword_);
    form->addRow(QStringLiteral("附加的请求头:"), headers_);
    return group;
}

void OptionsDialog::setAccessChoices(const WindowOptions& options) {
    // One box stands for both proxies: it shows the http URL, or the https one if there is no http
    // URL. readAccess gives the URL it reads to both.
    const QString proxy =
        QString::fromStdString(!options.httpProxy.empty() ? options.httpProxy : options.httpsProxy);
    // useProxies false wins over any URL. With proxies in use, a URL selects kThisProxy and no URL
    // selects kSystemProxy.
    const int choice = !options.useProxies ? kNoProxy : proxy.isEmpty() ? kSystemProxy : kThisProxy;
    proxyChoice_->setCurrentIndex(proxyChoice_->findData(choice));
    proxy_->setText(proxy);
    // Set directly as well, because setCurrentIndex emits nothing when the index stays the same,
    // and the connected lambda would then not run.
    proxy_->setEnabled(choice == kThisProxy);
    loadCookies_->setText(QString::fromStdString(options.loadCookies));
    saveCookies_->setText(QString::fromStdString(options.saveCookies));
    keepSessionCookies_->setChecked(options.keepSessionCookies);
    httpUser_->setText(QString::fromStdString(options.httpUser));
    httpPassword_->setText(QString::fromStdString(options.httpPassword));
    // readAccess splits this box at line breaks, so the text put here needs to hold one header a
    // line.
    headers_->setPlainText(
        QString::fromStdString(run::optionNamed("--header").settingText(options)));
}

// Needs options.profile to be set already. The option readers are called directly and not through
// readBox, because readBox records a reason under either profile, while here a reason counts only
// under the web profile.
void OptionsDialog::readAccess(Reading& reading) const {
    WindowOptions& options = reading.options;
    auto refuse = [&reading](const QString& why) {
        if (reading.problem.isEmpty()) reading.problem = why;
    };
    const bool web = options.profile == run::LinkProfile::Web;
    const int choice = proxyChoice_->currentData().toInt();
    options.useProxies = choice != kNoProxy;
    if (choice == kThisProxy) {
        // Handed to the reader even when empty, so choosing 使用这个代理 without a URL is judged by the
        // option's own rules.
        const std::string proxy = proxy_->text().trimmed().toStdString();
        const std::string reason = run::optionNamed("--http-proxy").read(proxy, options);
        if (!reason.empty() && web)
            refuse(QStringLiteral("代理无效: %1").arg(QString::fromStdString(reason)));
        // Copied from the options and not from the box, so https gets whatever the reader left in
        // httpProxy. Under the other two choices neither field is touched and the text in the box
        // is not read.
        options.httpsProxy = options.httpProxy;
    }
    const QString load = pathChoice(loadCookies_);
    options.loadCookies = load.toStdString();
    if (web && !load.isEmpty() && !QFileInfo(load).isFile()) {
        refuse(QStringLiteral("Cookie 文件不存在: %1").arg(load));
    }
    // No test for existence, unlike the file to load: this one is written at the end and may not
    // exist yet.
    options.saveCookies = pathChoice(saveCookies_).toStdString();
    options.keepSessionCookies = keepSessionCookies_->isChecked();
    const std::string user = httpUser_->text().trimmed().toStdString();
    if (!user.empty()) {
        const std::string reason = run::optionNamed("--http-user").read(user, options);
        if (!reason.empty() && web)
            refuse(QStringLiteral("用户名无效: %1").arg(QString::fromStdString(reason)));
    }
    // Not trimmed, unlike the user name: spaces at either end can be part of a password.
    const std::string password = httpPassword_->text().toStdString();
    if (!password.empty()) {
        const std::string reason = run::optionNamed("--http-password").read(password, options);
        if (!reason.empty() && web)
            refuse(QStringLiteral("密码无效: %1").arg(QString::fromStdString(reason)));
    }
    // Each line that is not blank makes one reader call on the same options. "X-A: 1", a blank
    // line and "X-B: 2" make two calls, and a bad line does not stop those after it.
    const QStringList lines = headers_->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const std::string header = line.trimmed().toStdString();
        if (header.empty()) continue;
        const std::string reason = run::optionNamed("--header").read(header, options);
        if (!reason.empty() && web) {
            refuse(QStringLiteral("请求头无效 (%1): %2")
                       .arg(QString::fromStdString(header), QString::fromStdString(reason)));
        }
    }
}

void OptionsDialog::browseFolder() {
    // Starts the picker at the typed folder, resolved as read would resolve it, so a relative name
    // or "~/" opens the place it stands for.
    const QString start =
        folder_->text().trimmed().isEmpty() ? QDir::homePath() : pathChoice(folder_);
    const QString picked =
        QFileDialog::getExistingDirectory(this, QStringLiteral("保存到文件夹"), start);
    if (!picked.isEmpty()) folder_->setText(QDir::toNativeSeparators(picked));
}

void OptionsDialog::browseCaCertificate() {
    const QString typed = pathChoice(caCertificate_);
    const QString start = typed.isEmpty() ? QDir::homePath() : typed;
    const QString picked =
        QFileDialog::getOpenFileName(this, QStringLiteral("CA 证书文件"), start,
                                     QStringLiteral("证书 (*.pem *.crt *.cer);;所有文件 (*)"));
    // A cancelled picker returns an empty name, which must not wipe a path typed earlier.
    if (!picked.isEmpty()) caCertificate_->setText(QDir::toNativeSeparators(picked));
}

// ---- What goes into the copy

QGroupBox* OptionsDialog::makeScopeGroup() {
    auto* group = new QGroupBox(QStringLiteral("采集范围"), this);
    // Ties a box to its option by long name, which gives the tooltip from the help text. readScope
    // has to use the same name for the same box, or the tooltip would describe a different rule
    // from the one applied.
    const auto box = [group](std::string_view longName, const QString& placeholder) {
        QLineEdit* line = lineBox(group, placeholder);
        line->setToolTip(helpOf(longName));
        return line;
    };
    level_ = box("--level", QStringLiteral("不限 (如 3; 0 或 inf 为不限)"));
    noParent_ = new QCheckBox(QStringLiteral("不进入起始页以上的文件夹 (-np)"), group);
    noParent_->setToolTip(helpOf("--no-parent"));
    accept_ = box("--accept", QStringLiteral("全部 (如 jpg,*.png)"));
    reject_ = box("--reject", QStringLiteral("无 (如 zip,*-thumb.*)"));
    regexType_ = new QComboBox(group);
    regexType_->addItem(QStringLiteral("posix"), static_cast<int>(run::RegexType::Posix));
    regexType_->addItem(QStringLiteral("pcre"), static_cast<int>(run::RegexType::Pcre));
    regexType_->setToolTip(helpOf("--regex-type"));
    acceptRegex_ = box("--accept-regex", QStringLiteral("全部"));
    rejectRegex_ = box("--reject-regex", QStringLiteral("无"));
    includeDirectories_ = box("--include-directories", QStringLiteral("全部 (如 /docs,/img)"));
    excludeDirectories_ = box("--exclude-directories", QStringLiteral("无"));
    spanHosts_ = new QCheckBox(QStringLiteral("也跟随其他主机的网页 (-H, 只用于网页规则)"), group);
    spanHosts_->setToolTip(helpOf("--span-hosts"));
    domains_ = box("--domains", QStringLiteral("不限 (如 example.com)"));
    excludeDomains_ = box("--exclude-domains", QStringLiteral("无"));
    quota_ = box("--quota", QStringLiteral("不限 (如 500k、20m)"));

    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("层数 (-l):"), level_);
    form->addRow(QString(), noParent_);
    form->addRow(QStringLiteral("只保留的文件 (-A):"), accept_);
    form->addRow(QStringLiteral("不保留的文件 (-R):"), reject_);
    form->addRow(QStringLiteral("正则表达式 (--regex-type):"), regexType_);
    form->addRow(QStringLiteral("只跟随的网址 (--accept-regex):"), acceptRegex_);
    form->addRow(QStringLiteral("不跟随的网址 (--reject-regex):"), rejectRegex_);
    form->addRow(QStringLiteral("只进入的文件夹 (-I):"), includeDirectories_);
    form->addRow(QStringLiteral("不进入的文件夹 (-X):"), excludeDirectories_);
    form->addRow(QString(), spanHosts_);
    form->addRow(QStringLiteral("只跟随的域名 (-D):"), domains_);
    form->addRow(QStringLiteral("不跟随的域名 (--exclude-domains):"), excludeDomains_);
    form->addRow(QStringLiteral("下载配额 (-Q):"), quota_);
    return group;
}

void OptionsDialog::setScopeChoices(const WindowOptions& options) {
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    // 0 means no limit and is shown as an empty box, so the placeholder 不限 appears; a level of 3
    // shows "3". Read back, the empty box leaves the field at its default. The quota below works
    // the same way.
    level_->setText(options.level > 0 ? QString::number(options.level) : QString());
    noParent_->setChecked(options.noParent);
    accept_->setText(text(options.accept));
    reject_->setText(text(options.reject));
    regexType_->setCurrentIndex(regexType_->findData(static_cast<int>(options.regexType)));
    acceptRegex_->setText(text(options.acceptRegex));
    rejectRegex_->setText(text(options.rejectRegex));
    includeDirectories_->setText(text(options.includeDirectories));
    excludeDirectories_->setText(text(options.excludeDirectories));
    spanHosts_->setChecked(options.spanHosts);
    domains_->setText(text(options.domains));
    excludeDomains_->setText(text(options.excludeDomains));
    quota_->setText(options.quota > 0 ? settingText("--quota", options) : QString());
}

// Runs under both profiles. The readBox calls pass no text of their own, so a problem is told with
// the option's long name, which also stands in most of the row labels or the tooltips' options.
void OptionsDialog::readScope(Reading& reading) const {
    WindowOptions& options = reading.options;
    readBox(reading, level_, "--level");
    options.noParent = noParent_->isChecked();
    readBox(reading, accept_, "--accept");
    readBox(reading, reject_, "--reject");
    // Before the patterns, which are read in the syntax chosen.
    options.regexType = static_cast<run::RegexType>(regexType_->currentData().toInt());
    readBox(reading, acceptRegex_, "--accept-regex");
    readBox(reading, rejectRegex_, "--reject-regex");
    readBox(reading, includeDirectories_, "--include-directories");
    readBox(reading, excludeDirectories_, "--exclude-directories");
    options.spanHosts = spanHosts_->isChecked();
    readBox(reading, domains_, "--domains");
    readBox(reading, excludeDomains_, "--exclude-domains");
    // Read last of all boxes, so its problem is told only when every box before it was accepted.
    readBox(reading, quota_, "--quota");
}

}  // namespace sitegrab::gui
