/*
 * Shows one SQL statement as coloured read-only text and offers buttons that append quoted column
 * names to a text field. The preview keeps its statement in the text view itself and remembers
 * just the dialect, so a palette change can recolour it by reading the text back. The picker
 * reaches its field through two callbacks: a click reads the text, builds the new text with the
 * quoted name and writes it back. Its list of names usually comes from a table design, with the
 * dropped columns left out.
 */
#include "Velto/structure/StructurePreview.h"

#include "ClientCore/TextTrimming.h"
#include "VeltoUI/controls/FlowLayout.h"
#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "sql/SQLQuote.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace velto {

SQLPreview::SQLPreview(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setAccessibleName(QStringLiteral("SQL"));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(Typography::monospaced(*m_text));
    m_text->setMinimumHeight(64);
    m_text->document()->setDocumentMargin(8);
    layout->addWidget(m_text);
    colour();
}

void SQLPreview::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        colour();
    }
}

void SQLPreview::colour() {
    showColouredSQL(*m_text, m_text->toPlainText(), m_dialect);
}

void showColouredSQL(QTextEdit& view, const QString& sql, SQLDialect dialect) {
    // The lightly tinted box: the quaternary colour at half opacity.
    const QPalette around =
        view.parentWidget() ? view.parentWidget()->palette() : QApplication::palette();
    const QColor tint = Palette::withAlpha(Palette::quaternary(around), 0.5);
    // Set when the tint differs, so a recolouring with an unchanged appearance sends the view no
    // palette change.
    if (view.palette().color(QPalette::Base) != tint) {
        QPalette p = view.palette();
        p.setColor(QPalette::Base, tint);
        view.setPalette(p);
    }
    // The token colours read on a plain field, and are deepened where the tint takes too
    // much of their contrast.
    view.setPlainText(sql);
    // The highlighter gets the opaque colour that the half-transparent tint makes over the window,
    // as contrast can't be judged against a colour that lets another through.
    SQLHighlighter::colourOn(*view.document(), dialect,
                             Palette::over(tint, around.color(QPalette::Window)));
}

void SQLPreview::setStatement(const QString& sql, SQLDialect dialect) {
    m_dialect = dialect;
    if (m_text->toPlainText() == sql) {
        return;
    }
    m_text->setPlainText(sql);
    // One statement: a cursor per coloured token is cheap enough.
    colour();
}

QString SQLPreview::sql() const {
    return m_text->toPlainText();
}

ColumnPicker::ColumnPicker(std::function<QString()> text,
                           std::function<void(const QString&)> setText, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_setText(std::move(setText)) {
    m_buttons = new FlowLayout(4, this);
    m_buttons->setContentsMargins(0, 0, 0, 0);
}

void ColumnPicker::setColumns(const QStringList& columns, SQLDialect dialect) {
    // The dialect counts as well as the names, because press quotes with the m_dialect held at the
    // time of the click.
    if (columns == m_columns && dialect == m_dialect && m_buttons->count() > 0) {
        return;
    }
    m_columns = columns;
    m_dialect = dialect;
    // A button's own click may have led here: the old ones go once it is done.
    while (m_buttons->count() > 0) {
        // takeAt hands over the layout item but not its widget, which is still the picker's child.
        // So the item is deleted at once and the button later.
        QLayoutItem* item = m_buttons->takeAt(0);
        if (QWidget* button = item->widget()) {
            button->hide();
            button->deleteLater();
        }
        delete item;
    }
    const QFont caption = Typography::monospaced(*this, 0.85);
    for (int i = 0; i < columns.size(); ++i) {
        auto* button = new QPushButton(columns[i], this);
        button->setFont(caption);
        const QString name = columns[i];
        connect(button, &QPushButton::clicked, this, [this, name] { press(name); });
        m_buttons->addWidget(button);
    }
}

void ColumnPicker::press(const QString& name) {
    if (m_setText) {
        // With no reader the field counts as empty, and the result is the quoted name alone.
        m_setText(inserting(m_text ? m_text() : QString(), name, m_dialect));
    }
}

QString ColumnPicker::inserting(const QString& text, const QString& name, SQLDialect dialect) {
    const QString quoted = SQLQuote::identifier(name, dialect);
    const QString kept = trimmingBlanks(text);
    // A field holding "  a " is kept as "a" and becomes "a, " and the quoted name; one holding
    // just blanks gets no comma.
    return kept.isEmpty() ? quoted : kept + QStringLiteral(", ") + quoted;
}

QStringList ColumnPicker::offered(const TableDesign& design) {
    QStringList names;
    for (const ColumnDesign& column : design.columns) {
        if (!column.isDropped) {
            names.append(column.name);
        }
    }
    return names;
}

} // namespace velto
