#include "Velto/roles/RoleSQLPreview.h"

#include "VeltoUI/editor/SQLHighlighter.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QTextCursor>
#include <QTextDocument>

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
    connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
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

QSize RoleSQLPreview::sizeHint() const {
    const int height = int(document()->size().height()) + 4;
    return QSize(QTextEdit::sizeHint().width(), std::clamp(height, 56, 200));
}

} // namespace velto
