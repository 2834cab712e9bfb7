#pragma once

// The statements a sheet would run, each followed by ";", one a line, coloured as
// PostgreSQL, selectable and read-only.

#include <QStringList>
#include <QTextEdit>

namespace velto {

class RoleSQLPreview : public QTextEdit {
    Q_OBJECT
public:
    explicit RoleSQLPreview(QWidget* parent = nullptr);

    /// Nothing is redrawn when the text is the same.
    void setStatements(const QStringList& statements);
    QSize sizeHint() const override;

    /// "A;\nB;" for the statements A and B; empty for none.
    static QString text(const QStringList& statements);
};

} // namespace velto
