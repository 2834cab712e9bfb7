#pragma once

// The statements a sheet would run, each followed by ";", one a line, coloured in the
// given dialect (PostgreSQL unless told), selectable and read-only.

#include "sql/SQLDialect.h"

#include <QStringList>
#include <QTextEdit>

namespace velto {

class RoleSQLPreview : public QTextEdit {
    Q_OBJECT
public:
    explicit RoleSQLPreview(QWidget* parent = nullptr, SQLDialect dialect = SQLDialect::postgres);

    /// Nothing is redrawn when the text is the same.
    void setStatements(const QStringList& statements);
    /// Shows `sql` as it stands, coloured; nothing is redrawn when it is the same.
    void setSQL(const QString& sql);
    /// The least height, whatever the statements; the box grows past it with them, to a cap.
    void setFloorHeight(int height);
    QSize sizeHint() const override;

    /// "A;\nB;" for the statements A and B; empty for none.
    static QString text(const QStringList& statements);

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The box's fill and the token colours of the appearance in force.
    void applyColours();

    SQLDialect m_dialect;
    int m_floor = 56;
};

} // namespace velto
