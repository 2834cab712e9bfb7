#pragma once

// What the add-index and add-constraint sheets share: a read-only, coloured view of one
// statement, a row of buttons that append quoted column names to a field, and the preview
// of the statement a sheet's design would make. None keeps state of its own. Main thread.

#include "VeltoCore/structure/TableDesign.h"
#include "sql/SQLDialect.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QTextEdit;

namespace velto {

class FlowLayout;

/// Shows `sql` in `view` on the lightly tinted box of the appearance in force, coloured for
/// the dialect with every token's colour made readable on that box. Called again when the
/// appearance changes.
void showColouredSQL(QTextEdit& view, const QString& sql, SQLDialect dialect);

class SQLPreview : public QWidget {
    Q_OBJECT
public:
    explicit SQLPreview(QWidget* parent = nullptr);
    /// Shows `sql` coloured for the dialect; an empty text gives an empty box.
    void setStatement(const QString& sql, SQLDialect dialect);
    QString sql() const;
    SQLDialect dialect() const { return m_dialect; }

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The box's tint and the statement's colours, both of the appearance in force.
    void colour();

    QTextEdit* m_text;
    SQLDialect m_dialect = SQLDialect::postgres;
};

/// The buttons break into rows rather than scroll: a row scrolled sideways with no scroll bar
/// hides its last names, which a mouse without a sideways wheel cannot reach.
class ColumnPicker : public QWidget {
    Q_OBJECT
public:
    /// `text` reads the bound field, `setText` writes it.
    ColumnPicker(std::function<QString()> text, std::function<void(const QString&)> setText,
                 QWidget* parent = nullptr);
    /// One button per name, in order, labelled with the bare name.
    void setColumns(const QStringList& columns, SQLDialect dialect);
    const QStringList& columns() const { return m_columns; }
    /// Presses the button of `name` (as a click would).
    void press(const QString& name);

    /// The field's text after pressing `name`: the text trimmed of spaces and tabs at both
    /// ends, then ", " and the quoted name (the quoted name alone when nothing is left).
    static QString inserting(const QString& text, const QString& name, SQLDialect dialect);
    /// The names of the design's columns that are not marked dropped, in order.
    static QStringList offered(const TableDesign& design);

private:
    std::function<QString()> m_text;
    std::function<void(const QString&)> m_setText;
    QStringList m_columns;
    SQLDialect m_dialect = SQLDialect::postgres;
    FlowLayout* m_buttons;
};

} // namespace velto
