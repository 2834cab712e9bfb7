#include "Velto/roles/RoleSQLPreview.h"

#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QTextDocument>

#include <cmath>

namespace velto {

RoleSQLPreview::RoleSQLPreview(QWidget* parent, SQLDialect dialect)
    : QTextEdit(parent), m_dialect(dialect) {
    setReadOnly(true);
    setAccessibleName(QStringLiteral("Statements"));
    setFont(Typography::monospaced(Typography::callout(*this)));
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyColours();
    document()->setDocumentMargin(10);
    setMinimumHeight(56);
    // The box grows with its statements, up to its cap, so a change of a few statements
    // reads whole without scrolling; the sheet makes the room.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] {
                setMinimumHeight(std::max(m_floor, sizeHint().height()));
                updateGeometry();
            });
}

QString RoleSQLPreview::text(const QStringList& statements) {
    QStringList lines;
    for (const QString& statement : statements) {
        lines << statement + u';';
    }
    return lines.join(u'\n');
}

void RoleSQLPreview::setStatements(const QStringList& statements) {
    setSQL(text(statements));
}

void RoleSQLPreview::setSQL(const QString& sql) {
    if (toPlainText() == sql) {
        return;
    }
    setPlainText(sql);
    applyColours();
}

void RoleSQLPreview::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // The fill and the token colours were worked out for the appearance they were made in.
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
}

void RoleSQLPreview::applyColours() {
    // The fill is a strength of the text colour, which this box's palette doesn't own.
    const QPalette inherited = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor fill = Palette::quaternaryFill(inherited, 0.5 * 2.5);
    if (palette().color(QPalette::Base) != fill) {
        QPalette p = palette();
        p.setColor(QPalette::Base, fill);
        setPalette(p); // comes back here once, with the fill in place
    }
    // The editor's token colours are made for its own background: on this box's fill they
    // are deepened (or lightened) until they read.
    SQLHighlighter::colourOn(*document(), m_dialect,
                             Palette::over(fill, inherited.color(QPalette::Window)));
}

void RoleSQLPreview::setFloorHeight(int height) {
    m_floor = height;
    setMinimumHeight(std::max(m_floor, sizeHint().height()));
}

QSize RoleSQLPreview::sizeHint() const {
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth() + 4;
    return QSize(QTextEdit::sizeHint().width(),
                 std::clamp(height, m_floor, std::max(m_floor, 200)));
}

} // namespace velto
