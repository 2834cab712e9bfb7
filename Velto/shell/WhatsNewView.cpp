/*
 * Lays out release notes as a scrolling column with a fixed "Continue" button below it. The
 * constructor builds everything once from the notes: a header with the first release's version,
 * then one section per release whose items become rows of a tinted symbol tile, a title and a
 * detail. The notes are not kept, so a change to them needs a new view. The button and the Return
 * shortcuts end in the same dismiss callback.
 */
#include "Velto/shell/WhatsNewView.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace velto {

namespace {

QLabel* text(const QString& s, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(s, parent);
    label->setWordWrap(true);
    // Plain text keeps Qt from guessing rich text, so notes that contain angle brackets appear as
    // written.
    label->setTextFormat(Qt::PlainText);
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

QWidget* itemRow(const ReleaseNotes::Item& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    auto* tile = new QLabel(row);
    // Deepened until the tile stands out at 3:1 from a light window, as symbols need.
    tile->setPixmap(WhatsNewView::symbolTile(
        item.symbol, Palette::readable(item.tintColor(), Qt::white, 3.5), 36));
    h->addWidget(tile, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* title = text(item.title, row);
    title->setFont(Typography::scaled(*title, 1.0, QFont::Bold));
    column->addWidget(title);
    column->addWidget(text(item.detail, row, true));
    h->addLayout(column, 1);
    // One element for assistive technology: the title and the detail together.
    row->setAccessibleName(item.title);
    row->setAccessibleDescription(item.detail);
    return row;
}

} // namespace

// Only the first entry counts, so the caller's order decides which version the header names. A
// release without a title gives just "Version 1.10", with no dot after it.
QString WhatsNewView::versionLine(const std::vector<ReleaseNotes>& notes) {
    if (notes.empty()) {
        return {};
    }
    QString line = QStringLiteral("Version ") + notes.front().version;
    if (notes.front().title) {
        line += QStringLiteral(" \u00B7 ") + *notes.front().title;
    }
    return line;
}

// Draws at twice the size in pixels and sets the same ratio on the pixmap, so the painter below
// still works in points. A size of 36 gives a pixmap of 72 by 72 pixels.
QPixmap WhatsNewView::symbolTile(const QString& symbol, const QColor& tint, int size) {
    const qreal ratio = 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.24, size * 0.24);
    // Integer arithmetic: for size 36 the glyph is 36 * 56 / 100 = 20 points, and the offset (36 -
    // 20) / 2.0 = 8 centres it in the tile.
    const int glyph = size * 56 / 100;
    const QPixmap mark = SymbolIcon::pixmap(symbol, Qt::white, glyph);
    p.drawPixmap(QRectF((size - glyph) / 2.0, (size - glyph) / 2.0, glyph, glyph), mark,
                 QRectF(mark.rect()));
    return pixmap;
}

WhatsNewView::WhatsNewView(const std::vector<ReleaseNotes>& notes, std::function<void()> dismiss,
                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("whatsNewView"));
    setFixedWidth(500);
    setMinimumHeight(320);
    setMaximumHeight(700);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(QStringLiteral("What’s New"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so the wrapped labels break to fit; this is what
    // lets the horizontal scroll bar stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(40, 36, 40, 20);
    column->setSpacing(28);

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(content);
    icon->setPixmap(SymbolIcon::appMark(72));
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = text(QStringLiteral("What’s New in Velto"), content);
    title->setObjectName(QStringLiteral("whatsNewTitle"));
    title->setFont(Typography::scaled(*title, 2.0, QFont::Bold));
    title->setAlignment(Qt::AlignHCenter);
    title->setAccessibleName(title->text());
    header->addWidget(title);
    // Without notes the line is empty and no label is added, so the header leaves no gap for it.
    if (const QString line = versionLine(notes); !line.isEmpty()) {
        auto* version = text(line, content, true);
        version->setObjectName(QStringLiteral("whatsNewVersion"));
        version->setAlignment(Qt::AlignHCenter);
        header->addWidget(version);
    }
    column->addLayout(header);

    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto* section = new QVBoxLayout;
        section->setSpacing(18);
        if (i > 0) {
            // The first release's version is already in the header.
            auto* heading = text(QStringLiteral("Version ") + notes[i].version, content, true);
            heading->setFont(Typography::scaled(*heading, 1.0, QFont::Bold));
            section->addWidget(heading);
        }
        for (const ReleaseNotes::Item& item : notes[i].items) {
            section->addWidget(itemRow(item, content));
        }
        column->addLayout(section);
    }
    // Takes up the spare height when the notes are short, so the sections stay at the top instead
    // of spreading out.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* button = new QPushButton(QStringLiteral("Continue"), this);
    button->setObjectName(QStringLiteral("continue"));
    button->setDefault(true);
    button->setAutoDefault(true);
    button->setMinimumWidth(240);
    button->setMaximumWidth(240);
    button->setMinimumHeight(32);
    // The callback is moved into the connection and lives as long as it does. An empty one is
    // allowed, and the click then does nothing.
    connect(button, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] {
        if (dismiss) {
            dismiss();
        }
    });
    // Return is the window's default action.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt gives a default button its Return handling only inside a dialog. The window-wide
        // shortcuts cover the main and the keypad key in other windows too, and go through click()
        // so that there is one way to dismiss.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
    outer->addSpacing(8);
    outer->addWidget(button, 0, Qt::AlignHCenter);
    outer->addSpacing(28);
}

} // namespace velto
