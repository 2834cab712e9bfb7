#pragma once

// The restore sheet: the chosen backup and what it holds, the options its kind allows, the
// lock notice of a read-only session or the typed name a production connection asks for,
// then the restore on the sheet's job with its status, Stop, Cancel or Done. A
// window-modal dialog opened with open(); it reads its model and holds no rule.

#include "Velto/backup/RestoreSheetModel.h"
#include "Velto/backup/ToolJob.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace velto {

class ElidedLabel;
class SheetFooter;
class ToolJobStatus;
class WorkspaceModel;

class RestoreSheet : public QDialog {
    Q_OBJECT
public:
    RestoreSheet(RestoreSheetModel* model, QWidget* parent = nullptr);
    /// The sheet for the window's session, with its own model.
    static QDialog* make(WorkspaceModel& workspace, QWidget* parent);
    RestoreSheetModel* model() const { return m_model; }

    /// Runs the open panel; a chosen file is taken.
    void chooseFile();

    /// Closes the sheet, unless the program runs: Stop ends the run first.
    void reject() override;

private:
    void refresh();

    RestoreSheetModel* m_model;
    QLabel* m_title = nullptr;
    QLabel* m_fileIcon = nullptr;
    ElidedLabel* m_fileName = nullptr;
    QPushButton* m_choose = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_fileError = nullptr;
    QWidget* m_form = nullptr;
    QFormLayout* m_formLayout = nullptr;
    QComboBox* m_contents = nullptr;
    QCheckBox* m_clean = nullptr;
    QCheckBox* m_noOwner = nullptr;
    QCheckBox* m_noPrivileges = nullptr;
    QCheckBox* m_single = nullptr;
    QWidget* m_lock = nullptr;
    QWidget* m_confirm = nullptr;
    QLabel* m_confirmText = nullptr;
    QLineEdit* m_confirmation = nullptr;
    ToolJobStatus* m_status = nullptr;
    QPushButton* m_stop = nullptr;
    SheetFooter* m_footer = nullptr;
    ToolJob::State::Kind m_shownState = ToolJob::State::Kind::idle;
};

} // namespace velto
