#pragma once

// The backup sheet: format, contents, the schemas or the request's tables, the leave-out
// choices, then a save panel and pg_dump on the sheet's job with its status, Stop, Cancel
// or Done, and Show in Files. A window-modal dialog opened with open(); it reads its
// model and holds no rule. While a dump runs it cannot be closed: Stop ends the run first.

#include "Velto/backup/BackupSheetModel.h"
#include "Velto/backup/ToolJob.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace velto {

class ToolJobStatus;
class WorkspaceModel;

class BackupSheet : public QDialog {
    Q_OBJECT
public:
    BackupSheet(BackupSheetModel* model, QWidget* parent = nullptr);
    /// The sheet for one request of the window's model, with its own model.
    static QDialog* make(WorkspaceModel& workspace, const BackupRequest& request, QWidget* parent);
    BackupSheetModel* model() const { return m_model; }
    ToolJobStatus* status() const { return m_status; }

    /// Runs the save panel; a confirmed file starts the backup.
    void chooseDestination();

    /// Closes the sheet, unless the program runs: Stop ends the run first.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildSchemas();

    BackupSheetModel* m_model;
    QLabel* m_title = nullptr;
    QWidget* m_form = nullptr;
    QFormLayout* m_formLayout = nullptr;
    QComboBox* m_format = nullptr;
    QComboBox* m_contents = nullptr;
    QLabel* m_tables = nullptr;
    QCheckBox* m_onlySchemas = nullptr;
    QWidget* m_schemaBox = nullptr;
    QVBoxLayout* m_schemaList = nullptr;
    QList<QCheckBox*> m_schemaChecks;
    QCheckBox* m_noOwner = nullptr;
    QCheckBox* m_noPrivileges = nullptr;
    QCheckBox* m_clean = nullptr;
    ToolJobStatus* m_status = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_backUp = nullptr;
    QPushButton* m_show = nullptr;
    ToolJob::State::Kind m_shownState = ToolJob::State::Kind::idle;
};

} // namespace velto
