/*
 * Turns plain values into widgets, and clicks, keys and focus changes back into calls on
 * std::function callbacks, which may be empty. A row is drawn from one stored Data value:
 * ItemList::setEntries matches entries to rows by key, rebuild() writes the Data into labels, tags
 * and button, and paintEvent() picks fill and outline from the same value. InlineTextField wraps
 * one of two Qt editors and compares its text with the last value set from outside to tell an edit
 * from a stale display. A commit or a dismissal stores nothing here; the owner answers it by
 * setting new values.
 */
#include "Velto/structure/StructureBlocks.h"

#include "VeltoUI/style/ClampedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "VeltoUI/tags/Tag.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace velto {

// ---- Fact ----

Fact::Fact(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_label = new QLabel(label, this);
    m_label->setFont(Typography::caption(*this));
    Palette::tint(*m_label, Palette::secondary(palette()));
    m_value = new QLabel(value, this);
    m_value->setFont(Typography::monospaced(*this));
    layout->addWidget(m_label);
    layout->addWidget(m_value);
}

QString Fact::label() const {
    return m_label->text();
}

QString Fact::value() const {
    return m_value->text();
}

// ---- StructureSection ----

namespace {

class CountCapsule : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const QRectF r(rect());
        shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(shape, Palette::quaternary(palette()));
        // QLabel::paintEvent opens a painter of its own on this widget, and only one may be active
        // at a time, so this one has to end first. The fill also has to come before it, or it
        // would cover the digits.
        p.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

StructureSection::StructureSection(const QString& title, int count, QWidget* content,
                                   QWidget* parent)
    : QWidget(parent), m_count(count) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    m_title = new QLabel(title, this);
    QFont headline = font();
    headline.setBold(true);
    m_title->setFont(headline);
    auto* capsule = new CountCapsule(QString::number(count), this);
    capsule->setFont(Typography::monospaced(*this, 0.85));
    capsule->setContentsMargins(6, 1, 6, 1);
    Palette::tint(*capsule, Palette::secondary(palette()));
    header->addWidget(m_title);
    header->addWidget(capsule);
    header->addStretch(1);
    layout->addLayout(header);
    // A null content leaves a section with just its header. Otherwise the left alignment keeps the
    // content at its preferred width instead of stretching it across the section.
    if (content) {
        content->setParent(this);
        layout->addWidget(content, 0, Qt::AlignLeft);
    }
}

QString StructureSection::title() const {
    return m_title->text();
}

// ---- StructureNotice ----

StructureNotice::StructureNotice(const QString& message, std::function<void()> dismiss,
                                 QWidget* parent)
    : QWidget(parent), m_dismiss(std::move(dismiss)) {
    setMaximumWidth(kMaxWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 10, 8);
    layout->setSpacing(8);
    auto* symbol = new QLabel(this);
    showSymbol(*symbol, QStringLiteral("exclamationmark.triangle.fill"),
               readableTint(Palette::orange()), 16);
    m_text = new ClampedLabel(message, 4, kMaxWidth - 80, this);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), QColor(), 12));
    m_close->setAccessibleName(QStringLiteral("Dismiss"));
    m_close->setToolTip(QStringLiteral("Dismiss"));
    // The click does no more than call the callback: the notice neither hides nor deletes itself,
    // so its owner has to take it away.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_dismiss) {
            m_dismiss();
        }
    });
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_close, 0, Qt::AlignTop);
}

QString StructureNotice::message() const {
    return m_text->text();
}

void StructureNotice::setMessage(const QString& message) {
    m_text->setMessage(message);
}

void StructureNotice::paintEvent(QPaintEvent*) {
    // The glass capsule: the window colour, a faint outline.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
    p.fillPath(shape, palette().color(QPalette::Window));
    p.setPen(Palette::separator(palette()));
    p.drawPath(shape);
}

// ---- InlineTextField ----

InlineTextField::InlineTextField(Axis axis, std::function<void(const QString&)> commit,
                                 QWidget* parent)
    : QWidget(parent), m_axis(axis), m_commit(std::move(commit)) {
    // Exactly one of m_line and m_lines is created here; the other stays null for the life of the
    // field. The other methods choose their branch by testing these pointers, not m_axis.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (axis == Axis::horizontal) {
        m_line = new QLineEdit(this);
        m_line->setFrame(false);
        m_line->installEventFilter(this);
        // Return submits also an unchanged text.
        connect(m_line, &QLineEdit::returnPressed, this, [this] {
            if (m_commit) {
                m_commit(m_line->text());
            }
        });
        layout->addWidget(m_line);
    } else {
        m_lines = new QPlainTextEdit(this);
        m_lines->setFrameShape(QFrame::NoFrame);
        m_lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_lines->viewport()->setAutoFillBackground(false);
        // One field of the form: Tab moves on rather than typing a tab.
        m_lines->setTabChangesFocus(true);
        m_lines->installEventFilter(this);
        connect(m_lines->document(), &QTextDocument::contentsChanged, this,
                &InlineTextField::adjustHeight);
        layout->addWidget(m_lines);
        adjustHeight();
    }
    QWidget* field = editor();
    field->setAutoFillBackground(false);
    QPalette p = field->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(p);
}

QWidget* InlineTextField::editor() const {
    return m_line ? static_cast<QWidget*>(m_line) : static_cast<QWidget*>(m_lines);
}

QString InlineTextField::text() const {
    return m_line ? m_line->text() : m_lines->toPlainText();
}

bool InlineTextField::isFocused() const {
    return editor()->hasFocus();
}

// Changes just the shown text, not m_value. Equal text returns early, since setting it again would
// still move the cursor and drop the editor's undo history.
void InlineTextField::setText(const QString& text) {
    if (this->text() == text) {
        return;
    }
    if (m_line) {
        m_line->setText(text);
        // Not being typed in, a name too long for its field shows its start, not its end.
        if (!m_line->hasFocus()) {
            m_line->setCursorPosition(0);
        }
    } else {
        m_lines->setPlainText(text);
    }
}

void InlineTextField::setValue(const QString& value) {
    // An edit in progress is never overwritten. A focused field still showing the old
    // value holds no edit: left stale, leaving it would commit the old value back.
    const bool editing = isFocused() && text() != m_value;
    // The test above has to come before this line, as it compares with the old value. With "a" as
    // the old value and "ab" typed, setValue("c") stores "c" but leaves "ab" on screen: Escape now
    // brings back "c", and leaving the field commits "ab".
    m_value = value;
    if (!editing) {
        setText(value);
    }
}

void InlineTextField::setPlaceholder(const QString& placeholder) {
    // The field has no label beside it: what it holds is its name.
    if (m_line) {
        m_line->setPlaceholderText(placeholder);
        m_line->setAccessibleName(placeholder);
    } else {
        m_lines->setPlaceholderText(placeholder);
        m_lines->setAccessibleName(placeholder);
    }
}

void InlineTextField::setEditable(bool editable) {
    editor()->setEnabled(editable);
}

void InlineTextField::setTextColor(std::function<QColor(const QPalette&)> colourOf) {
    m_textColour = std::move(colourOf);
    applyTextColour();
}

void InlineTextField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colour is derived from this widget's palette, so it is worked out again when that
    // changes. applyTextColour() writes to the editor's palette and not to this one, so it doesn't
    // set off another round.
    if (event->type() == QEvent::PaletteChange) {
        applyTextColour();
    }
}

void InlineTextField::applyTextColour() {
    if (!m_textColour) {
        return;
    }
    const QColor color = m_textColour(palette());
    QWidget* field = editor();
    QPalette p = field->palette();
    if (p.color(QPalette::Active, QPalette::Text) == color &&
        p.color(QPalette::Disabled, QPalette::Text) == color) {
        return;
    }
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::Disabled, QPalette::Text, color);
    field->setPalette(p);
}

void InlineTextField::setFieldFont(const QFont& font) {
    editor()->setFont(font);
    adjustHeight();
}

// Fits the growing field to its lines; a single-line field returns at once, so setFieldFont() can
// call this for either kind. Three lines at a spacing of 16 with a document margin of 4 give 3 *
// 16 + 8 + 2 = 58 pixels. An empty document still gets the height of one line.
void InlineTextField::adjustHeight() {
    if (!m_lines) {
        return;
    }
    const QFontMetrics metrics(m_lines->font());
    const int lines = std::max(1, m_lines->document()->lineCount());
    m_lines->setFixedHeight(lines * metrics.lineSpacing() +
                            int(2 * m_lines->document()->documentMargin()) + 2);
}

// Sees the editor's events before the editor does; returning true keeps an event from it. A commit
// doesn't touch m_value, which only setValue() assigns, so the owner has to answer with
// setValue(): otherwise leaving the field after Return commits the same changed text a second
// time.
bool InlineTextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor()) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            // The text goes back before the focus is dropped. clearFocus() sends FocusOut through
            // this same filter, which then finds text() equal to m_value and commits nothing; in
            // the reverse order Escape would commit the abandoned edit.
            setText(m_value);
            editor()->clearFocus();
            return true;
        }
        // The growing field submits on Return too; Shift+Return breaks the line.
        if (m_lines && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            if (m_commit) {
                m_commit(text());
            }
            // Consumed even without a callback, or the editor would also insert a line break.
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        if (text() != m_value && m_commit) {
            m_commit(text());
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- ItemRow ----

ItemRow::ItemRow(Data data, QWidget* parent) : QWidget(parent), m_data(std::move(data)) {
    setAttribute(Qt::WA_Hover);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 10, 8);
    line->setSpacing(8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    m_header = new QWidget(this);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    m_title = new QLabel(m_header);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A selectable label would open its own menu. NoContextMenu passes the request up to the row,
    // so a right click on the text reaches contextMenuEvent() too; m_detail is set up the same
    // way.
    m_title->setContextMenuPolicy(Qt::NoContextMenu);
    header->addWidget(m_title);
    header->addStretch(1);
    texts->addWidget(m_header);
    m_detail = new QLabel(this);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setContextMenuPolicy(Qt::NoContextMenu);
    texts->addWidget(m_detail);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    m_button = new QToolButton(this);
    m_button->setAutoRaise(true);
    // Has to be in place before rebuild() runs at the end of the constructor, since
    // updateButtonOpacity() casts the effect and uses it without a null test. The button takes
    // ownership of it.
    m_button->setGraphicsEffect(new QGraphicsOpacityEffect(m_button));
    // Connected once and reads m_data at the time of the click, so setData() can swap, add or
    // remove the action without reconnecting.
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_data.action && m_data.action->perform) {
            m_data.action->perform();
        }
    });
    line->addWidget(m_button, 0, Qt::AlignTop);
    rebuild();
}

void ItemRow::setData(Data data) {
    m_data = std::move(data);
    rebuild();
}

void ItemRow::rebuild() {
    QFont titleFont = Typography::monospaced(*this);
    titleFont.setWeight(QFont::Medium);
    titleFont.setStrikeOut(m_data.isDropped);
    m_title->setFont(titleFont);
    m_title->setText(m_data.title);
    QFont detailFont = Typography::monospaced(*this, 0.95);
    detailFont.setStrikeOut(m_data.isDropped);
    m_detail->setFont(detailFont);
    m_detail->setText(m_data.detail);
    Palette::tint(*m_detail, Palette::secondary(palette()));

    // The tags after the title: NEW, WILL BE DROPPED, then the row's own.
    auto* header = static_cast<QHBoxLayout*>(m_header->layout());
    // The header holds the title at 0 and the stretch last; what lies between them are tags and
    // the link of the previous data. Taking index 1 until two items are left removes just those: 5
    // items shrink to 2 in three rounds. Deleting a layout item doesn't delete its widget, hence
    // the two deletes.
    while (header->count() > 2) {
        QLayoutItem* item = header->takeAt(1);
        delete item->widget();
        delete item;
    }
    // Insertion index, moving up by one per widget, so the order of the calls is the order on
    // screen and the stretch stays last. A new row with two tags of its own and a link fills 1 to
    // 4 and pushes the stretch to 5.
    int at = 1;
    auto addTag = [&](const QString& text, const QColor& color) {
        header->insertWidget(at++, new Tag(text, color, m_header), 0, Qt::AlignVCenter);
    };
    if (m_data.isNew) {
        addTag(QStringLiteral("NEW"), Palette::green());
    }
    if (m_data.isDropped) {
        addTag(QStringLiteral("WILL BE DROPPED"), Palette::red());
    }
    for (const TagSpec& tag : std::as_const(m_data.tags)) {
        addTag(tag.text, tag.color);
    }
    if (m_data.link) {
        auto* link = new QPushButton(m_data.link->title, m_header);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setToolTip(m_data.link->toolTip);
        link->setFont(Typography::monospaced(*this, 0.85));
        Palette::tint(*link, Palette::accent(palette()));
        std::function<void()> open = m_data.link->open;
        connect(link, &QPushButton::clicked, this, [open] {
            if (open) {
                open();
            }
        });
        header->insertWidget(at++, link);
    }

    m_button->setVisible(m_data.action.has_value());
    if (m_data.action) {
        m_button->setIcon(SymbolIcon::icon(m_data.action->symbol, QColor(), 14));
        m_button->setToolTip(m_data.action->title);
        m_button->setAccessibleName(m_data.action->title);
        m_button->setEnabled(m_data.action->isEnabled);
    }
    updateButtonOpacity();
    update();
}

void ItemRow::updateButtonOpacity() {
    auto* effect = static_cast<QGraphicsOpacityEffect*>(m_button->graphicsEffect());
    // Dimmed rather than hidden at rest, so the button keeps its place and can still be clicked.
    // New and dropped rows show it in full without the pointer.
    effect->setOpacity(m_hovering || m_data.isNew || m_data.isDropped ? 1.0 : 0.35);
}

void ItemRow::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    updateButtonOpacity();
    update();
    QWidget::enterEvent(event);
}

void ItemRow::leaveEvent(QEvent* event) {
    m_hovering = false;
    updateButtonOpacity();
    update();
    QWidget::leaveEvent(event);
}

void ItemRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
    // The first rule that holds: dropped, new, hovered.
    if (m_data.isDropped) {
        p.fillPath(shape, Palette::withAlpha(Palette::red(), 0.07));
    } else if (m_data.isNew) {
        p.fillPath(shape, Palette::withAlpha(Palette::green(), 0.08));
    } else if (m_hovering) {
        p.fillPath(shape, Palette::withAlpha(Palette::label(palette()), 0.04));
    }
    if (m_data.failed) {
        p.setPen(QPen(Palette::withAlpha(Palette::red(), 0.7), 1.5));
        p.drawPath(shape);
    }
}

QMenu* ItemRow::makeMenu() {
    auto* menu = new QMenu();
    // The menu's actions hold copies of the detail and the callback. The menu has no parent and
    // stays open while the event loop runs, so the row may get new data or be deleted before an
    // item is picked.
    const QString detail = m_data.detail;
    menu->addAction(QStringLiteral("Copy SQL"), [detail] {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(detail);
    });
    if (m_data.action) {
        const std::function<void()> perform = m_data.action->perform;
        QAction* item = menu->addAction(m_data.action->title, [perform] {
            if (perform) {
                perform();
            }
        });
        item->setEnabled(m_data.action->isEnabled);
    }
    return menu;
}

void ItemRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu();
    // popup() returns at once, so the menu can't be deleted here. Closing it deletes it, which
    // settles the ownership that makeMenu() hands over.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- ItemList ----

ItemList::ItemList(std::optional<QString> addTitle, std::function<void()> add, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the rows' controls, and the area follows them: no nameless stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 60);
    column->setSpacing(6);
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(6);
    column->addLayout(m_rows);
    if (addTitle) {
        m_add = new QPushButton(SymbolIcon::icon(QStringLiteral("plus")), *addTitle, content);
        m_add->setToolTip(QString());
        connect(m_add, &QPushButton::clicked, this, [add] {
            if (add) {
                add();
            }
        });
        column->addWidget(m_add, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

// Each entry takes its row out of m_byKey or, for an unknown key, gets a new one; what is then
// left in m_byKey has no entry any more. With rows a, b, c and entries c, a, d, the rows c and a
// are reused, d is created and b is removed.
void ItemList::setEntries(const QList<Entry>& entries) {
    QHash<QString, ItemRow*> kept;
    QList<ItemRow*> order;
    for (const Entry& entry : entries) {
        ItemRow* row = m_byKey.take(entry.key);
        if (row) {
            row->setData(entry.data);
        } else {
            row = new ItemRow(entry.data, m_rows->parentWidget());
        }
        kept.insert(entry.key, row);
        order.append(row);
    }
    for (ItemRow* gone : std::as_const(m_byKey)) {
        // deleteLater() waits for the event loop, so the row is hidden now or it would stay on
        // screen until then. The delay also lets a row whose own button led here finish its click
        // handler.
        gone->hide();
        gone->deleteLater();
    }
    // Empties the layout so that the loop below can fill it in the new order. Deleting a layout
    // item leaves its widget alive, so the kept rows survive.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item;
    }
    for (ItemRow* row : std::as_const(order)) {
        m_rows->addWidget(row);
        row->show();
    }
    m_byKey = kept;
    m_order = order;
}

void ItemList::setAddBlocker(std::optional<QString> blocker) {
    if (!m_add) {
        return;
    }
    // The blocker does two jobs: its presence disables the button and its text becomes the
    // tooltip. Passing nullopt enables the button and clears the tooltip.
    m_add->setEnabled(!blocker.has_value());
    m_add->setToolTip(blocker.value_or(QString()));
}

} // namespace velto
