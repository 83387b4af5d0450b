#include "gui/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

namespace sitegrab::gui {

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("选项"));
    setWindowTitle(QStringLiteral("选项"));

    profile_ = new QComboBox(this);
    profile_->addItem(QStringLiteral("原有规则 (双引号的 src/href/background)"),
                      static_cast<int>(app::LinkProfile::Seed));
    profile_->addItem(QStringLiteral("网页规则 (按浏览器的方式读网页)"),
                      static_cast<int>(app::LinkProfile::Web));

    maxPages_ = new QSpinBox(this);
    maxPages_->setRange(0, std::numeric_limits<int>::max());
    maxPages_->setSpecialValueText(QStringLiteral("不限"));

    folder_ = new QLineEdit(this);
    folder_->setClearButtonEnabled(true);
    browse_ = new QPushButton(QStringLiteral("浏览..."), this);
    connect(browse_, &QPushButton::clicked, this, [this] { browse(); });
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(browse_);

    form_ = new QFormLayout;
    form_->addRow(QStringLiteral("链接规则:"), profile_);
    form_->addRow(QStringLiteral("网页数上限:"), maxPages_);
    form_->addRow(QStringLiteral("保存到文件夹:"), folderRow);
    convertLinks_ = new QCheckBox(QStringLiteral("把网页中的链接改为本地链接 (-k)"), this);
    form_->addRow(QString(), convertLinks_);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("选项_问题"));
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form_);
    layout->addWidget(problem_);
    layout->addStretch(1);
    layout->addWidget(buttons);
    resize(520, sizeHint().height());
}

void OptionsDialog::setChoices(const WindowOptions& options, const QString& defaultFolder) {
    profile_->setCurrentIndex(profile_->findData(static_cast<int>(options.profile)));
    maxPages_->setValue(static_cast<int>(
        std::min<std::int64_t>(options.maxPages, std::numeric_limits<int>::max())));
    folder_->setText(options.mirrorFolder);
    folder_->setPlaceholderText(QStringLiteral("默认: %1").arg(defaultFolder));
    convertLinks_->setChecked(options.convertLinks);
    problem_->hide();
}

WindowOptions OptionsDialog::choices() const {
    WindowOptions options;
    options.profile = static_cast<app::LinkProfile>(profile_->currentData().toInt());
    options.maxPages = maxPages_->value();
    options.mirrorFolder = folderChoice();
    options.convertLinks = convertLinks_->isChecked();
    return options;
}

void OptionsDialog::accept() {
    const QString folder = folderChoice();
    // A folder is never made here: a mistyped name must not become a folder somewhere.
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        problem_->setText(QStringLiteral("文件夹不存在: %1").arg(folder));
        problem_->show();
        return;
    }
    problem_->hide();
    QDialog::accept();
}

void OptionsDialog::browse() {
    const QString start = folder_->text().trimmed().isEmpty() ? QDir::homePath() : folderChoice();
    const QString picked =
        QFileDialog::getExistingDirectory(this, QStringLiteral("保存到文件夹"), start);
    if (!picked.isEmpty()) folder_->setText(QDir::toNativeSeparators(picked));
}

QString OptionsDialog::folderChoice() const {
    QString typed = folder_->text().trimmed();
    if (typed.isEmpty()) return {};
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
        typed = QDir::homePath() + typed.mid(1);
    }
    // A relative name means the program's folder, the current folder of the running program.
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

}  // namespace sitegrab::gui
