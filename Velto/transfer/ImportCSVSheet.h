#pragma once

// The CSV import sheet: the file, its first lines, the delimiter and header switch, the
// mapping of file columns onto table columns with its messages, the note on how the import
// behaves, the status, and Stop, Cancel or Done and Import. Reads its model only.

#include "Velto/transfer/ImportCSVSheetModel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace velto {

class TransferStatus;

class ImportCSVSheet : public QDialog {
    Q_OBJECT
public:
    ImportCSVSheet(ImportCSVSheetModel* model, QWidget* parent = nullptr);
    ImportCSVSheetModel* model() const { return m_model; }

private:
    void refresh();
    void rebuildMapping();
    void showTargets();
    void chooseFile();

    ImportCSVSheetModel* m_model;
    QLabel* m_file = nullptr;
    QPushButton* m_choose = nullptr;
    QLabel* m_readError = nullptr;
    QWidget* m_previewPart = nullptr;
    QCheckBox* m_header = nullptr;
    QComboBox* m_delimiter = nullptr;
    QScrollArea* m_mapping = nullptr;
    QVBoxLayout* m_messages = nullptr;
    QWidget* m_messageBox = nullptr;
    QLabel* m_note = nullptr;
    TransferStatus* m_status = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_import = nullptr;
    struct MappingRow {
        QLabel* arrow;
        QComboBox* picker;
    };
    QList<MappingRow> m_rows;
    QStringList m_shownColumns;
    QStringList m_shownTargets; ///< the table column names the grid's pickers offer
    QStringList m_shownSamples; ///< the "For example" values, which another file changes
};

} // namespace velto
