#include "VeltoUI/editor/CompletionPopup.h"

#include "VeltoUI/style/Announcer.h"
#include "VeltoUI/style/Typography.h"

#include <QGuiApplication>

#include <QAbstractListModel>
#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace velto {

namespace {
constexpr int rowHeight = 24;
constexpr int panelWidth = 420;
constexpr int maximumHeight = 264;

// The glyph drawn in the tinted badge (the system symbols are not on Linux).
QString badgeLetter(CompletionItem::Kind kind) {
    switch (kind) {
    case CompletionItem::Kind::schema:
        return QStringLiteral("S");
    case CompletionItem::Kind::table:
        return QStringLiteral("T");
    case CompletionItem::Kind::view:
        return QStringLiteral("V");
    case CompletionItem::Kind::column:
        return QStringLiteral("C");
    case CompletionItem::Kind::function:
        return QStringLiteral("f");
    case CompletionItem::Kind::keyword:
        return QStringLiteral("K");
    case CompletionItem::Kind::type:
        return QStringLiteral("Y");
    case CompletionItem::Kind::join:
        return QStringLiteral("J");
    case CompletionItem::Kind::snippet:
        return QStringLiteral("+");
    }
    return QString();
}
} // namespace

QColor completionKindTint(CompletionItem::Kind kind) {
    switch (kind) {
    case CompletionItem::Kind::schema:
        return QColor(0xA2, 0x84, 0x5E);
    case CompletionItem::Kind::table:
    case CompletionItem::Kind::view:
        return QColor(0x00, 0x7A, 0xFF);
    case CompletionItem::Kind::column:
        return QColor(0x30, 0xB0, 0xC7);
    case CompletionItem::Kind::function:
        return QColor(0xAF, 0x52, 0xDE);
    case CompletionItem::Kind::keyword:
        return QColor(0xFF, 0x2D, 0x55);
    case CompletionItem::Kind::type:
        return QColor(0xFF, 0x95, 0x00);
    case CompletionItem::Kind::join:
        return QColor(0x34, 0xC7, 0x59);
    case CompletionItem::Kind::snippet:
        return QColor(0x58, 0x56, 0xD6);
    }
    return QColor();
}

class CompletionListModel : public QAbstractListModel {
public:
    QList<CompletionItem> items;
    QString prefix;
    /// The widest detail of `items` in the detail font of the list's screen; -1 until measured.
    qreal detailColumn = -1;

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(items.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= items.size()) {
            return {};
        }
        const CompletionItem& item = items[index.row()];
        if (role == Qt::DisplayRole) {
            return item.label;
        }
        if (role == Qt::AccessibleTextRole) {
            return item.label + QStringLiteral(", ") + item.detail;
        }
        return {};
    }
    void reset(QList<CompletionItem> newItems, QString newPrefix) {
        beginResetModel();
        items = std::move(newItems);
        prefix = std::move(newPrefix);
        detailColumn = -1;
        endResetModel();
    }
};

namespace {

QFont labelFont() {
    return Typography::monospaced(10);
}

QFont detailFont() {
    QFont font = labelFont();
    font.setPointSizeF(8.5);
    return font;
}

// Where a row's parts go and what of its texts fits there.
struct RowLayout {
    QRect badge;
    QRect label; // from its left edge to where the detail column begins
    QRect detail;
    qsizetype boldLength = 0;
    QString head; // the typed prefix's part of the label, in bold
    QString tail; // the rest of the label, elided to the room left after the head
    QString detailText;
};

// The detail column is as wide as the widest detail of the list (so every detail that fits
// shows whole, right-aligned in one column), at most half of the row beside the badge; it is
// measured in the font and on the device it is drawn with.
RowLayout layoutRow(CompletionListModel& model, int row, const QRect& r, QPaintDevice* device) {
    const CompletionItem& item = model.items[row];
    RowLayout out;
    out.badge = QRect(r.left() + 10, r.center().y() - 8, 16, 16);
    const int labelLeft = out.badge.right() + 9;
    const int detailRight = r.right() - 10;
    const QFontMetricsF detailMetrics(detailFont(), device);
    if (model.detailColumn < 0) {
        qreal widest = 0;
        for (const CompletionItem& each : model.items) {
            widest = std::max(widest, detailMetrics.horizontalAdvance(each.detail));
        }
        model.detailColumn = std::ceil(widest);
    }
    const int detailWidth =
        item.detail.isEmpty()
            ? 0
            : int(std::min<qreal>(model.detailColumn, (detailRight - labelLeft) / 2));
    const int labelRight = detailRight - detailWidth - (detailWidth > 0 ? 10 : 0);
    out.detail = QRect(detailRight - detailWidth + 1, r.top(), detailWidth, r.height());
    out.label = QRect(labelLeft, r.top(), std::max(0, labelRight - labelLeft), r.height());
    out.detailText = detailMetrics.elidedText(item.detail, Qt::ElideRight, detailWidth);

    const QString& prefix = model.prefix;
    if (!prefix.isEmpty() && item.label.toLower().startsWith(prefix.toLower())) {
        out.boldLength = prefix.size();
    }
    out.head = item.label.left(out.boldLength);
    QFont bold = labelFont();
    bold.setBold(true);
    const qreal headWidth = QFontMetricsF(bold, device).horizontalAdvance(out.head);
    out.tail = QFontMetricsF(labelFont(), device)
                   .elidedText(item.label.mid(out.boldLength), Qt::ElideRight,
                               std::max<qreal>(0, out.label.width() - headWidth));
    return out;
}

// One row: tinted badge, label with the typed prefix in bold, detail right-aligned.
class RowDelegate : public QStyledItemDelegate {
public:
    // The view does not own its delegate: the parent does.
    RowDelegate(CompletionListModel* model, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {panelWidth, rowHeight};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const CompletionItem& item = m_model->items[index.row()];
        const RowLayout row = layoutRow(*m_model, index.row(), option.rect, painter->device());
        painter->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(r, option.palette.color(QPalette::Highlight));
        }
        const bool selected = option.state & QStyle::State_Selected;
        const QColor text =
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(completionKindTint(item.kind));
        painter->drawRoundedRect(row.badge, 4, 4);
        painter->setFont(Typography::monospaced(8.5, QFont::Bold));
        painter->setPen(Qt::white);
        painter->drawText(row.badge, Qt::AlignCenter, badgeLetter(item.kind));

        painter->setPen(text);
        QRectF rest(row.label);
        if (!row.head.isEmpty()) {
            QFont bold = labelFont();
            bold.setBold(true);
            painter->setFont(bold);
            QRectF drawn;
            painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, row.head, &drawn);
            rest.setLeft(drawn.right());
        }
        painter->setFont(labelFont());
        painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, row.tail);
        QColor secondary = text;
        secondary.setAlphaF(0.6f);
        painter->setPen(secondary);
        painter->setFont(detailFont());
        painter->drawText(row.detail, Qt::AlignRight | Qt::AlignVCenter, row.detailText);
        painter->restore();
    }

private:
    CompletionListModel* m_model;
};

} // namespace

CompletionPopup::CompletionPopup() {
    m_panel = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                      Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->resize(panelWidth, 240);
    auto* layout = new QVBoxLayout(m_panel);
    // The frame and the margin make the panel's 5 pixels above and below the rows together:
    // a margin of 5 inside the frame left the list short of its rows, and it scrolled.
    const int inset = std::max(0, 5 - m_panel->frameWidth());
    layout->setContentsMargins(0, inset, 0, inset);
    m_table = new QListView(m_panel);
    m_model = new CompletionListModel;
    m_model->setParent(this);
    m_table->setModel(m_model);
    m_table->setItemDelegate(new RowDelegate(m_model, m_table));
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setUniformItemSizes(true);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAccessibleName(QStringLiteral("Completions"));
    m_panel->setAccessibleName(QStringLiteral("Completions"));
    // One row makes a 34-pixel panel: the list's own minimum must not hold it taller.
    m_table->setMinimumSize(0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(m_table);
    connect(m_table, &QListView::doubleClicked, this, [this] { accept(); });
    // Like a menu, the panel hides while another application is in front and comes back
    // with this one; meanwhile it counts as not visible.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive && m_panel->isVisible()) {
                    m_hiddenWhileInactive = true;
                    m_panel->hide();
                } else if (state == Qt::ApplicationActive && m_hiddenWhileInactive) {
                    m_hiddenWhileInactive = false;
                    if (m_request && !m_items.isEmpty()) {
                        m_panel->show();
                    }
                }
            });
}

CompletionPopup::~CompletionPopup() {
    delete m_panel;
}

bool CompletionPopup::isVisible() const {
    return m_panel->isVisible();
}

int CompletionPopup::selectedRow() const {
    const QModelIndex index = m_table->currentIndex();
    return index.isValid() && m_table->selectionModel()->isSelected(index) ? index.row() : -1;
}

void CompletionPopup::select(int row) {
    const QModelIndex index = m_model->index(row, 0);
    m_table->setCurrentIndex(index);
    m_table->scrollTo(index);
    announceSelected();
}

void CompletionPopup::announceSelected() {
    // The keyboard focus stays in the editor, so the list's own focus events never come: the
    // highlighted item is announced as the list's focused child instead, and read out as its
    // label and detail.
    const int row = selectedRow();
    if (row < 0 || !m_panel->isVisible() || !Announcer::anyoneListens()) {
        return;
    }
    QAccessibleEvent event(m_table, QAccessible::Focus);
    event.setChild(row);
    Announcer::announce(event);
}

QString CompletionPopup::shownDetail(int row) const {
    if (row < 0 || row >= m_items.size()) {
        return QString();
    }
    const QRect rect(0, 0, m_table->viewport()->width(), rowHeight);
    return layoutRow(*m_model, row, rect, m_table->viewport()).detailText;
}

void CompletionPopup::show(const QList<CompletionItem>& items, const CompletionRequest& request,
                           QRect caretRect, QWidget* window) {
    if (items.isEmpty()) {
        close();
        return;
    }
    const bool wasVisible = m_panel->isVisible();
    m_items = items;
    m_request = request;
    m_model->reset(items, request.prefix);
    select(0);
    const int height =
        std::min<int>(maximumHeight, rowHeight * static_cast<int>(items.size()) + 10);
    int x = caretRect.left() - 28;
    int y = caretRect.bottom() + 4; // screen y grows downwards here
    if (window && window->screen()) {
        const QRect available = window->screen()->availableGeometry();
        if (y + height > available.bottom()) {
            y = caretRect.top() - height - 4;
        }
    }
    m_panel->setGeometry(x, y, panelWidth, height);
    if (!m_panel->isVisible()) {
        // Kept above the editor's window by the window system, as its transient child.
        if (window && window->window()->windowHandle()) {
            m_panel->winId();
            m_panel->windowHandle()->setTransientParent(window->window()->windowHandle());
        }
        m_panel->show();
    }
    if (!wasVisible) {
        announceSelected(); // select() above spoke only to a shown list
    }
}

void CompletionPopup::close() {
    m_hiddenWhileInactive = false;
    if (!m_panel->isVisible()) {
        m_request.reset();
        return;
    }
    m_panel->hide();
    m_request.reset();
}

bool CompletionPopup::handleKey(QKeyEvent* event) {
    if (!isVisible()) {
        return false;
    }
    const int count = static_cast<int>(m_items.size());
    const auto move = [&](int step) {
        select(std::min(count - 1, std::max(0, selectedRow() + step)));
    };
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & ~Qt::KeypadModifier) {
            return false;
        }
        // A word typed out in full leaves nothing to accept: Return starts the line, as it
        // would without the list ("MULTI", Return, "SET …" must not become "MULTI SET …").
        if (highlightsTypedWord()) {
            close();
            return false;
        }
        accept();
        return true;
    case Qt::Key_Tab:
        if (event->modifiers() & ~Qt::KeypadModifier) {
            return false;
        }
        accept();
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Down:
        move(1);
        return true;
    case Qt::Key_Up:
        move(-1);
        return true;
    case Qt::Key_PageDown:
        move(8);
        return true;
    case Qt::Key_PageUp:
        move(-8);
        return true;
    default:
        return false;
    }
}

bool CompletionPopup::highlightsTypedWord() const {
    const int row = selectedRow();
    if (!m_request || m_request->prefix.isEmpty() || row < 0 || row >= m_items.size()) {
        return false;
    }
    const CompletionItem& item = m_items[row];
    const QString& typed = m_request->prefix;
    if (item.label.compare(typed, Qt::CaseInsensitive) != 0) {
        return false;
    }
    // Only where accepting writes the word back (a function adds its parentheses): a name
    // with its schema or its quotes is another name than the one typed ("public.t" where a
    // bare `t` reaches s2.t).
    const QString written = item.insertText.trimmed();
    return written.compare(typed, Qt::CaseInsensitive) == 0 ||
           written.compare(typed + QStringLiteral("()"), Qt::CaseInsensitive) == 0;
}

void CompletionPopup::accept() {
    if (!m_request) {
        close();
        return;
    }
    const int row = selectedRow();
    if (row >= 0 && row < m_items.size()) {
        const CompletionItem item = m_items[row];
        const CompletionRequest request = *m_request;
        close();
        if (onAccept) {
            onAccept(item, request);
        }
        return;
    }
    close();
}

} // namespace velto
