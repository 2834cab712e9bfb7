#include "Velto/assistant/AssistantStyle.h"

#include "VeltoUI/symbols/SymbolIcon.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velto {

void copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

namespace AssistantStyle {

namespace {

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace

QColor secondary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.62);
}

QColor tertiary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.42);
}

QColor accent(const QWidget& widget) {
    return widget.palette().color(QPalette::Highlight);
}

QColor quaternaryFill(const QWidget& widget, qreal opacity) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.1 * opacity);
}

QFont font(const QWidget& widget, qreal scale, QFont::Weight weight) {
    QFont f = widget.font();
    if (f.pointSizeF() > 0) {
        f.setPointSizeF(f.pointSizeF() * scale);
    }
    f.setWeight(weight);
    return f;
}

QFont mono(qreal points) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(points);
    return f;
}

void tint(QWidget& widget, const QColor& colour) {
    QPalette p = widget.palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget.setPalette(p);
}

QFrame* card(const QColor& fill, int radius, int padding, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("assistantCard"));
    frame->setStyleSheet(QStringLiteral("QFrame#assistantCard { background: rgba(%1,%2,%3,%4); "
                                        "border-radius: %5px; }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF())
                             .arg(radius));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding, padding, padding, padding);
    return frame;
}

QWidget* symbolLabel(const QString& symbol, const QColor& colour, const QString& text,
                     QWidget* parent, const QFont& font) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(box);
    icon->setPixmap(SymbolIcon::pixmap(symbol, colour, 14));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(text, box);
    label->setObjectName(QStringLiteral("text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    row->addWidget(label, 1);
    return box;
}

} // namespace AssistantStyle

} // namespace velto
