#pragma once

// Two sheets of a query tab: saving its text as a saved query of the connection, and the
// values of the query's parameter placeholders. Window-modal dialogs opened with open();
// each deletes itself when closed. Main thread only.

#include "Velto/query/ParametersSheetModel.h"
#include "Velto/query/QueryEditorModel.h"

#include <QDialog>
#include <QHash>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

class SaveQuerySheet : public QDialog {
    Q_OBJECT
public:
    explicit SaveQuerySheet(QueryEditorModel& model, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* fileButton() const { return m_file; }
    /// Save: nothing for a blank name, else saves and closes.
    void save();

    /// Runs when "Save as File…" closed the sheet (the save panel opens then).
    std::function<void()> saveToFile;

private:
    QueryEditorModel& m_model;
    QLineEdit* m_name;
    QPushButton* m_save;
    QPushButton* m_file;
};

class ParametersSheet : public QDialog {
    Q_OBJECT
public:
    ParametersSheet(ParameterRequest request, const QueryParameters::Values& previous,
                    QWidget* parent = nullptr);

    const ParametersSheetModel& state() const { return m_state; }
    QLineEdit* field(const QString& key) const { return m_fields.value(key); }
    QCheckBox* nullBox(const QString& key) const { return m_nulls.value(key); }
    QPushButton* runButton() const { return m_run; }
    /// Run: closes the sheet, then hands the values on.
    void run();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshField(const QString& key);

    ParametersSheetModel m_state;
    QHash<QString, QLineEdit*> m_fields;
    QHash<QString, QCheckBox*> m_nulls;
    QPushButton* m_run;
};

} // namespace velto
