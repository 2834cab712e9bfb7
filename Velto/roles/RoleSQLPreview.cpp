#include "Velto/roles/RoleSQLPreview.h"

#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace velto {

RoleSQLPreview::RoleSQLPreview(QWidget* parent, SQLDialect dialect)
    : QTextEdit(parent), m_dialect(dialect) {
    setReadOnly(true);
    setFont(Typography::monospaced(Typography::callout(*this)));
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette p = palette();
    p.setColor(QPalette::Base, Palette::quaternaryFill(*this, 0.5 * 2.5));
    setPalette(p);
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
    QTextCursor cursor(document());
    for (const QTextLayout::FormatRange& range : SQLHighlighter::formats(sql, m_dialect)) {
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(range.format);
    }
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
