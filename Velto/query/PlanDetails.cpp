/*
 * Shows one plan node in a scrolling panel: setNode() builds a new content widget with the title,
 * a grid of label and value rows, the node's further details and an optional tip, and swaps it in
 * for the old one. texts() walks that same layout and reads it back as strings. Selectable labels
 * hold invisible break characters so that long names can wrap, and both copying and texts() take
 * them out again.
 */
#include "Velto/query/PlanDetails.h"

#include "Velto/query/PlanFormat.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <functional>

namespace velto {

namespace {

constexpr QChar kBreak(0x200B); // zero-width space: a line may break here

// Plan names are long runs without spaces (order_line_items_order_id_product_id_key), and a
// selectable label breaks lines only between words: the name gets a break opportunity after
// each "_" and "." as shown, and copying gives back the name without them.
class NameLabel : public QLabel {
public:
    // The label shows the text with breaks, while the accessible name keeps the exact one.
    explicit NameLabel(const QString& text) : QLabel(breakable(text)) {
        setAccessibleName(text);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    static QString breakable(QString text) {
        // Runs backwards so that an insertion never shifts the positions still to be checked. For
        // "a_b.c" it inserts at 4, after the ".", then at 2, after the "_", and the 5 characters
        // become 7.
        for (qsizetype i = text.size() - 1; i >= 0; --i) {
            if (text[i] == u'_' || text[i] == u'.') {
                text.insert(i + 1, kBreak);
            }
        }
        return text;
    }
    static QString exact(QString text) { return text.remove(kBreak); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Handled here and not passed on, since QLabel's own copy would put the shown text, breaks
        // included, on the clipboard.
        if (event->matches(QKeySequence::Copy)) {
            copySelection(QClipboard::Clipboard);
            return;
        }
        QLabel::keyPressEvent(event);
    }
    // The base class has to go first: it finishes the selection and publishes it, and the write
    // below then replaces that text with the exact one.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        // The label put the shown text on the X11 selection.
        if (QGuiApplication::clipboard()->supportsSelection() && hasSelectedText()) {
            copySelection(QClipboard::Selection);
        }
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        // The label's own Copy and Select All, with the exact text.
        auto* menu = new QMenu(this);
        // popup() returns at once, so the menu must outlive this function; it deletes itself when
        // it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* copy = menu->addAction(QStringLiteral("Copy"), this,
                                        [this] { copySelection(QClipboard::Clipboard); });
        copy->setShortcut(QKeySequence::Copy);
        copy->setEnabled(hasSelectedText());
        // The length is that of the shown text, breaks included, because selection positions count
        // those characters too.
        QAction* all = menu->addAction(QStringLiteral("Select All"), this,
                                       [this] { setSelection(0, int(text().size())); });
        all->setShortcut(QKeySequence::SelectAll);
        menu->popup(event->globalPos());
    }

private:
    // With nothing selected the clipboard keeps what it had.
    void copySelection(QClipboard::Mode mode) {
        if (hasSelectedText()) {
            QGuiApplication::clipboard()->setText(exact(selectedText()), mode);
        }
    }
};

// The label is created without a parent and gets one through the layout it is put into. A
// selectable one is a NameLabel, whose text() differs from the text given here when that holds "_"
// or ".".
QLabel* label(const QString& text, const QFont& font, bool secondary, bool selectable) {
    QLabel* l = selectable ? new NameLabel(text) : new QLabel(text);
    l->setFont(font);
    l->setWordWrap(true);
    if (secondary) {
        Palette::tint(*l, Palette::secondary(*l));
    }
    return l;
}

} // namespace

PlanDetails::PlanDetails(QWidget* parent) : QScrollArea(parent) {
    // The content follows the viewport's width and there is no horizontal scroll bar, so long
    // values have to wrap to be read in full.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Plan details"));
}

// Keeps the pointer, not a copy, so the node must stay alive as long as m_node is used. A null
// node leaves an empty panel. Labels from an earlier call are gone afterwards.
void PlanDetails::setNode(const PlanNode* node, bool analyzed) {
    m_node = node;
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);
    if (node) {
        stack->addWidget(label(node->title(), Typography::pixels(13, QFont::Bold), false, true));

        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);
        int row = 0;
        for (const PlanFormat::DetailsRow& line : PlanFormat::detailsRows(*node, analyzed)) {
            QLabel* key = label(line.label, Typography::pixels(12), true, false);
            // Undoes the wrapping label() turned on: the key column keeps the width of its longest
            // key, and the column stretch below gives the rest to the values.
            key->setWordWrap(false);
            grid->addWidget(key, row, 0, Qt::AlignLeft | Qt::AlignTop);
            // No horizontal alignment: an aligned cell gets the label's size hint, and a
            // wrapping label's hint is a guess narrower than its text ("4,331.82 → 4,356." cut).
            grid->addWidget(
                label(line.value, Typography::monospaced(Typography::pixels(12)), false, true), row,
                1, Qt::AlignTop);
            ++row;
        }
        grid->setColumnStretch(1, 1);
        stack->addLayout(grid);

        if (!node->details.isEmpty()) {
            QFrame* line = divider(content);
            // texts() recognises the line by this name, so the two must change together.
            line->setObjectName(QStringLiteral("divider"));
            stack->addWidget(line);
            for (const PlanDetail& detail : node->details) {
                auto* entry = new QVBoxLayout;
                entry->setSpacing(2);
                entry->addWidget(label(detail.key, Typography::pixels(10), true, false));
                entry->addWidget(label(detail.value, Typography::monospaced(Typography::pixels(12)),
                                       false, true));
                stack->addLayout(entry);
            }
        }
        if (const QString tip = PlanFormat::detailsTip(*node); !tip.isEmpty()) {
            QWidget* row = tintedSymbolRow(QStringLiteral("lightbulb"),
                                           Palette::secondary(*content), tip, content, 14);
            symbolRowText(row)->setFont(Typography::pixels(12));
            stack->addWidget(row);
        }
    }
    // Takes up the spare height so that the parts stay together at the top.
    stack->addStretch(1);
    setWidget(content); // deletes the previous content
}

// For a node with one grid row K/V and one detail D/E the result is the title, K, V, "—divider—",
// D, E, then the tip if there is one.
QStringList PlanDetails::texts() const {
    QStringList out;
    // Before the first setNode() there is no content to walk.
    if (!widget()) {
        return out;
    }
    // Layout order is the reading order.
    std::function<void(QLayout*)> walk = [&](QLayout* layout) {
        // Nested layouts (the grid, each detail's key and value) are entered recursively. The
        // tip's row is a widget, so its text is fetched through symbolRowText(). The closing
        // stretch is neither widget nor layout and adds nothing.
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (auto* l = qobject_cast<QLabel*>(item->widget())) {
                out << NameLabel::exact(l->text());
            } else if (const QLabel* note = symbolRowText(item->widget())) {
                out << note->text();
            } else if (item->widget() && item->widget()->objectName() == QLatin1String("divider")) {
                out << QStringLiteral("—divider—");
            } else if (item->layout()) {
                walk(item->layout());
            }
        }
    };
    walk(widget()->layout());
    return out;
}

} // namespace velto
