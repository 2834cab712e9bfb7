#pragma once

// The export sheet: format and its options, the columns, the rows of a table, then a save
// panel and the export on the sheet's own job, its status, Stop, Cancel or Done, and Show
// in Files. A window-modal dialog opened with open(); it reads its model and holds no rule.

#include "Velto/transfer/ExportSheetModel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace velto {

class TransferStatus;
class UserDefaults;

class ExportSheet : public QDialog {
    Q_OBJECT
public:
    ExportSheet(ExportSheetModel* model, QWidget* parent = nullptr);
    /// Opens a sheet on its own model of `source` over `parent` (window-modal, open());
    /// both are deleted when it closes.
    static ExportSheet* present(ExportSheetModel::Source source, UserDefaults& defaults,
                                QWidget* parent);
    ExportSheetModel* model() const { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void chooseColumns();
    void askForFile();

    ExportSheetModel* m_model;
    QLabel* m_title = nullptr;
    QWidget* m_form = nullptr;
    QComboBox* m_format = nullptr;
    QLabel* m_columns = nullptr;
    QPushButton* m_choose = nullptr;
    QWidget* m_rows = nullptr;
    QRadioButton* m_allRows = nullptr;
    QRadioButton* m_pageRows = nullptr;
    QComboBox* m_delimiter = nullptr;
    QCheckBox* m_header = nullptr;
    QComboBox* m_nullText = nullptr;
    QLineEdit* m_table = nullptr;
    QComboBox* m_perInsert = nullptr;
    QCheckBox* m_transaction = nullptr;
    QLabel* m_caption = nullptr;
    QFormLayout* m_formLayout = nullptr;
    QLabel* m_notes = nullptr;
    TransferStatus* m_status = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_show = nullptr;
};

} // namespace velto
