/*
 * Builds small ready-styled widgets, each owned by the parent passed in, with fonts from
 * Typography and colours from Palette. The symbol and note rows share one skeleton, and their text
 * labels are found again by object name, so callers depend on those names. Pictures go through
 * drawOnPaletteChange, which hangs a follower on the widget that draws at once and again on a
 * palette change. fitHeightLater stands apart: it resizes a window on a later turn of the event
 * loop.
 */
#include "VeltoUI/style/StyleWidgets.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace velto {

QFrame* divider(QWidget* parent, Qt::Orientation orientation) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    // A plain frame line is painted in the WindowText colour, so that role carries the separator;
    // without a parent the line's own palette is the source.
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText,
                     Palette::separator(parent ? parent->palette() : palette));
    line->setPalette(palette);
    return line;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Typography::caption(parent ? *parent : *label));
    Palette::tint(*label, Palette::secondary(parent ? *parent : *label));
    return label;
}

QLineEdit* monospacedField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(Typography::monospaced(*field));
    return field;
}

namespace {

// Hands back both labels with their row, so a caller can style them without a search; the row owns
// them.
struct SymbolRowParts {
    QWidget* row;
    QLabel* icon;
    QLabel* label;
};

SymbolRowParts symbolRowParts(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setAlignment(Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setObjectName(QStringLiteral("text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(label, 1);
    return {row, icon, label};
}

} // namespace

QLineEdit* searchField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    // Must come before the loops below: it makes the action and the button they name.
    field->setClearButtonEnabled(true);
    // The clear button's action has no text of its own.
    for (QAction* action : field->actions()) {
        if (action->text().isEmpty()) {
            action->setText(QStringLiteral("Clear"));
        }
    }
    for (QToolButton* button : field->findChildren<QToolButton*>()) {
        if (button->accessibleName().isEmpty()) {
            button->setAccessibleName(QStringLiteral("Clear"));
        }
    }
    return field;
}

SymbolIcon::PaletteColour readableTint(const QColor& tint, double ratio) {
    // A little over 3:1 by default: a thin stroke at 11 to 14 px is smoothed, and its strongest
    // pixel falls short of the colour itself (an "eye.slash" read at 2.9:1 in the dark
    // appearance).
    return [tint, ratio](const QPalette& palette) {
        // Adjusted for the window first; that result, not the raw tint, is then adjusted for the
        // base.
        const QColor onWindow = Palette::readable(tint, palette.color(QPalette::Window), ratio);
        return Palette::readable(onWindow, palette.color(QPalette::Base), ratio);
    };
}

namespace {

// Draws again what a widget worked out from the palette, in the colours of a new appearance.
class PaletteFollower : public QObject {
public:
    // Being the widget's child, the follower goes when the widget does, so draw may hold a
    // reference to that widget.
    PaletteFollower(QWidget& widget, const QString& name, std::function<void()> draw)
        : QObject(&widget), m_draw(std::move(draw)) {
        setObjectName(name);
        widget.installEventFilter(this);
        m_draw();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // The widget already has its new palette when this event comes, so draw reads the new
        // colours. A draw that changes that palette brings the event back here.
        if (event->type() == QEvent::PaletteChange) {
            m_draw();
        }
        return false;
    }

private:
    std::function<void()> m_draw;
};

} // namespace

void drawOnPaletteChange(QWidget& widget, const QString& name, std::function<void()> draw) {
    // The old follower goes first, or both would draw on a change. It is found by name alone, as
    // the class has no Q_OBJECT, so no other direct child may bear that name. draw must not make
    // this call with its own name: that would delete the function being run.
    delete widget.findChild<PaletteFollower*>(name, Qt::FindDirectChildrenOnly);
    new PaletteFollower(widget, name, std::move(draw));
}

void showSymbol(QLabel& label, const QString& symbol, SymbolIcon::PaletteColour colourOf,
                int size) {
    // One fixed name for symbols: showing another in the same label replaces the first, and a
    // palette change can't bring the old one back.
    drawOnPaletteChange(label, QStringLiteral("veltoSymbol"),
                        [&label, symbol, colourOf = std::move(colourOf), size] {
                            label.setPixmap(
                                SymbolIcon::pixmap(symbol, colourOf(label.palette()), size));
                        });
}

QWidget* symbolRow(const QString& symbol, const QColor& colour, const QString& text,
                   QWidget* parent, int symbolSize) {
    const SymbolRowParts parts = symbolRowParts(text, parent);
    showSymbol(*parts.icon, symbol, readableTint(colour), symbolSize);
    return parts.row;
}

QWidget* tintedSymbolRow(const QString& symbol, const QColor& colour, const QString& text,
                         QWidget* parent, int symbolSize) {
    QWidget* row = symbolRow(symbol, colour, text, parent, symbolSize);
    Palette::tint(*symbolRowText(row), colour);
    return row;
}

QLabel* symbolRowText(QWidget* symbolRow) {
    return symbolRow ? symbolRow->findChild<QLabel*>(QStringLiteral("text")) : nullptr;
}

QWidget* noteRow(const QString& text, QWidget* parent, const QString& symbol) {
    const SymbolRowParts parts = symbolRowParts(text, parent);
    // Renamed from "text", so symbolRowText finds nothing in a note row and noteText does.
    parts.label->setObjectName(QStringLiteral("noteText"));
    // Set before the symbol is shown, whose size is this font's line height.
    parts.label->setFont(Typography::caption(*parts.row));
    const QColor colour = Palette::secondary(*parts.row);
    Palette::tint(*parts.label, colour);
    // The secondary colour of the appearance in force, not the one the note was made in.
    showSymbol(
        *parts.icon, symbol,
        [](const QPalette& palette) { return readableTint(Palette::secondary(palette))(palette); },
        QFontMetrics(parts.label->font()).height());
    parts.icon->setAccessibleName(QStringLiteral("Note"));
    return parts.row;
}

QLabel* noteText(QWidget* noteRow) {
    return noteRow ? noteRow->findChild<QLabel*>(QStringLiteral("noteText")) : nullptr;
}

void fitHeightLater(QWidget* window) {
    // With the window as context, the queued call is dropped if the window goes first.
    QMetaObject::invokeMethod(
        window,
        [window] {
            if (QLayout* layout = window->layout()) {
                // Rows just shown or hidden and texts just set: their sizes afresh.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                // Drops the cached sizes and lays out anew, so the heights read below belong to
                // the current rows.
                layout->invalidate();
                layout->activate();
                const int width = window->width();
                const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                               : layout->totalSizeHint().height();
                // Never below the layout's least height: content asking 310 px at a width of 400,
                // with a least height of 340, gives 400 by 340.
                const int fitted = std::max(height, layout->totalMinimumSize().height());
                window->resize(width, fitted);
            }
        },
        Qt::QueuedConnection);
}

} // namespace velto
