#include "Velto/assistant/AssistantStyle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>

namespace velto {

void copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

namespace AssistantStyle {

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

} // namespace AssistantStyle

} // namespace velto
