#pragma once

// The migration script sheet: a one-line summary, the script read-only, and Copy, Save As…,
// Done and (when the changed side is a live database) Open in …. The script is never run
// from here.

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace velto {

class ReadOnlyTextView;
class SchemaCompareModel;

class MigrationScriptSheet : public QDialog {
    Q_OBJECT
public:
    explicit MigrationScriptSheet(std::shared_ptr<SchemaCompareModel> model,
                                  QWidget* parent = nullptr);

    /// "Makes a match b: N statements, the main part in one transaction."
    static QString summary(const QString& changed, const QString& matched, qsizetype statements);

    QLabel* summaryLabel() const { return m_summary; }
    ReadOnlyTextView* scriptView() const { return m_script; }
    /// None when the changed side is no live database.
    QPushButton* openButton() const { return m_open; }

private:
    std::shared_ptr<SchemaCompareModel> m_model;
    QLabel* m_summary = nullptr;
    ReadOnlyTextView* m_script = nullptr;
    QPushButton* m_open = nullptr;
};

} // namespace velto
