/*
 * Replaces the clipboard's text and builds the assistant's rounded cards. A card keeps its fill as
 * a function of the palette and calls it at every paint, so new colours show at the next repaint
 * without being set again. Both card overloads end in the same widget.
 */
#include "Velto/assistant/AssistantStyle.h"

#include "VeltoUI/style/Palette.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>

namespace velto {

void copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

namespace AssistantStyle {

namespace {

class Card : public QFrame {
public:
    Card(Fill fill, int radius, QWidget* parent)
        : QFrame(parent), m_fill(std::move(fill)), m_radius(radius) {}

protected:
    // QFrame's own painting is left out, so a frame shape set on a card would not show.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill(palette()));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    Fill m_fill;
    int m_radius;
};

} // namespace

Fill quaternaryFill(qreal opacity) {
    return [opacity](const QPalette& palette) { return Palette::quaternaryFill(palette, opacity); };
}

QFrame* card(Fill fill, int radius, int padding, QWidget* parent) {
    auto* frame = new Card(std::move(fill), radius, parent);
    frame->setObjectName(QStringLiteral("assistantCard"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding, padding, padding, padding);
    return frame;
}

QFrame* card(const QColor& fill, int radius, int padding, QWidget* parent) {
    // The colour is copied into a function that ignores the palette, so this card looks the same
    // in either appearance.
    return card([fill](const QPalette&) { return fill; }, radius, padding, parent);
}

} // namespace AssistantStyle

} // namespace velto
