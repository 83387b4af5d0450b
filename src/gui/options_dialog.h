#pragma once

// The options dialog: the link profile, the page limit and the mirror folder, in a form that
// later options join.

#include <QDialog>
#include <QString>

#include "gui/window_options.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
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

    // OK is taken only when the folder box is empty or names an existing folder; otherwise the
    // dialog stays open and says why.
    void accept() override;

    QComboBox* profileBox() const { return profile_; }
    QSpinBox* maxPagesBox() const { return maxPages_; }
    QLineEdit* folderBox() const { return folder_; }
    QPushButton* browseButton() const { return browse_; }
    QCheckBox* convertLinksBox() const { return convertLinks_; }
    QLabel* problemLabel() const { return problem_; }

  private:
    void browse();
    // The typed folder as an absolute clean path ("~/" is the home folder); empty stays empty.
    QString folderChoice() const;

    QFormLayout* form_ = nullptr;
    QComboBox* profile_ = nullptr;
    QSpinBox* maxPages_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* convertLinks_ = nullptr;
    QLabel* problem_ = nullptr;
};

}  // namespace sitegrab::gui
