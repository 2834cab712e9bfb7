#include "Velto/workspace/TabStrip.h"

#include "Velto/workspace/TabBarLayout.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceToolbarItems.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QAbstractButton>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

namespace velto {

namespace {

const QString openButtonSheet =
    QStringLiteral("QToolButton { border: 1px solid palette(mid); border-radius: 13px; }");

/// The sign at an edge of the row that chips lie beyond it: the row fades into the strip's
/// background under a chevron, and a click on it scrolls the row that way. It passed the click
/// to the chip under it, so a click meant to scroll selected or closed that tab.
class EdgeFade final : public QAbstractButton {
public:
    EdgeFade(Qt::Edge edge, QWidget* parent) : QAbstractButton(parent), m_edge(edge) {
        setFixedSize(TabStrip::edgeWidth, 42);
        // The chips are the strip's Tab stops (Ctrl+Tab moves between them); the signs are
        // for the pointer, and readers scroll the chips by choosing them.
        setFocusPolicy(Qt::NoFocus);
        const QString name = edge == Qt::RightEdge ? QStringLiteral("Show Later Tabs")
                                                   : QStringLiteral("Show Earlier Tabs");
        setAccessibleName(name);
        setToolTip(name);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor solid = palette().color(QPalette::Window);
        QColor clear = solid;
        clear.setAlpha(0);
        const bool right = m_edge == Qt::RightEdge;
        QLinearGradient fade(right ? 0 : width(), 0, right ? width() : 0, 0);
        fade.setColorAt(0, clear);
        fade.setColorAt(0.55, solid);
        painter.fillRect(rect(), fade);
        if (isDown() || underMouse()) {
            // Where the click goes, as a flat tool button shows it.
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            QColor hover = palette().color(QPalette::WindowText);
            hover.setAlphaF(isDown() ? 0.16 : 0.08);
            painter.setBrush(hover);
            const QRect sign = rect().adjusted(right ? 10 : 0, 7, right ? 0 : -10, -7);
            painter.drawRoundedRect(sign, 6, 6);
        }
        painter.setPen(palette().color(QPalette::WindowText));
        QFont f = font();
        f.setPixelSize(16);
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(rect().adjusted(right ? 10 : 0, 0, right ? 0 : -10, 0), Qt::AlignCenter,
                         right ? QStringLiteral("›") : QStringLiteral("‹"));
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    Qt::Edge m_edge;
};

} // namespace

TabStrip::TabStrip(WorkspaceModel& model, std::shared_ptr<TabBarLayout> layout, QWidget* parent)
    : QWidget(parent), m_model(model), m_layout(std::move(layout)) {
    setObjectName(QStringLiteral("tabStrip"));
    setFixedHeight(42);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No bar, but the chips that don't fit are reached by the wheel and by choosing their tab.
    m_scroll->setProperty("scrollsSideways", true);
    // The chips are reached by Ctrl+Tab and by readers as page tabs; the strip's room around
    // them is no Tab stop of its own, and readers know it by name.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAccessibleName(QStringLiteral("Tabs"));
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    m_row = new QWidget();
    m_row->setObjectName(QStringLiteral("chipRow"));
    m_row->installEventFilter(this);
    m_scroll->setWidget(m_row);
    m_open = new QToolButton(m_row);
    m_open->setObjectName(QStringLiteral("openButton"));
    m_open->setFixedSize(26, 26);
    m_open->setText(QStringLiteral("+"));
    QFont f = m_open->font();
    f.setPixelSize(14);
    f.setBold(true);
    m_open->setFont(f);
    m_open->setStyleSheet(openButtonSheet);
    connect(m_open, &QToolButton::clicked, this,
            [this] { m_model.showPalette(WorkspaceModel::PaletteMode::tables); });
    m_moreBefore = new EdgeFade(Qt::LeftEdge, this);
    m_moreBefore->setObjectName(QStringLiteral("moreTabsBefore"));
    m_moreAfter = new EdgeFade(Qt::RightEdge, this);
    m_moreAfter->setObjectName(QStringLiteral("moreTabsAfter"));
    connect(m_moreBefore, &QAbstractButton::clicked, this, [this] { scrollRow(-1); });
    connect(m_moreAfter, &QAbstractButton::clicked, this, [this] { scrollRow(1); });
    QScrollBar* sideways = m_scroll->horizontalScrollBar();
    connect(sideways, &QScrollBar::valueChanged, this, &TabStrip::showWhatLiesBeyond);
    connect(sideways, &QScrollBar::rangeChanged, this, &TabStrip::showWhatLiesBeyond);
    m_layout->barAnchor = this;
    m_layout->contentAnchor = m_row;

    connect(&m_model, &WorkspaceModel::tabsChanged, this, &TabStrip::rebuild);
    connect(&m_model, &WorkspaceModel::selectedTabIDChanged, this, &TabStrip::selectionChanged);
    connect(m_layout.get(), &TabBarLayout::hiddenTabIDChanged, this, &TabStrip::rebuild);
    connect(m_layout.get(), &TabBarLayout::placeholderChanged, this, &TabStrip::rebuild);
    connect(m_layout.get(), &TabBarLayout::draggingTabIDChanged, this, &TabStrip::relayout);
    connect(m_layout.get(), &TabBarLayout::pointerXChanged, this, &TabStrip::relayout);
    connect(m_model.session().get(), &DatabaseSession::profileChanged, this, &TabStrip::rebuild);
    rebuild();
}

QList<TabChip*> TabStrip::chips() const {
    QList<TabChip*> out;
    for (const auto& tab : m_model.tabs()) {
        if (TabChip* c = m_chips.value(tab->id())) {
            out.append(c);
        }
    }
    return out;
}

void TabStrip::rebuild() {
    const auto engine = m_model.session()->profile().engine();
    const auto [label, tip] = WorkspaceToolbarItems::openButtonTexts(engine);
    m_open->setAccessibleName(label);
    m_open->setToolTip(tip);

    // A chip usually goes from inside its own menu or click handler (Close Tab, Move to New
    // Window): it is hidden now and deleted on a later turn, never under its own stack.
    auto retire = [this](TabChip* c) {
        if (c) {
            c->disconnect(this);
            c->hide();
            c->deleteLater();
        }
    };
    QHash<QUuid, TabChip*> keep;
    for (const auto& tab : m_model.tabs()) {
        TabChip* c = m_chips.take(tab->id());
        if (!c || c->tab() != tab) {
            retire(c);
            c = new TabChip(tab, m_model, m_layout, m_row);
            connect(c, &TabChip::widthChanged, this, &TabStrip::relayout);
        }
        keep.insert(tab->id(), c);
    }
    for (TabChip* c : std::as_const(m_chips)) {
        retire(c);
    }
    m_chips = keep;
    delete m_placeholder.data();
    if (const auto& p = m_layout->placeholder()) {
        m_placeholder = new PlaceholderChip(p->title, p->symbol, m_row);
    }
    for (TabChip* c : std::as_const(m_chips)) {
        c->setSelected(m_model.selectedTabID() == c->tab()->id());
    }
    relayout();
}

void TabStrip::relayout() {
    int x = 12;
    const int y = 7;
    // A chip never grows wider than the strip shows: a narrow window cuts its title instead.
    const int room = m_scroll->viewport()->width() > 0 ? width() - 12 - 12 : 0;
    for (TabChip* c : std::as_const(m_chips)) {
        c->setRoom(room);
    }
    QWidget* dragged = nullptr;
    for (const TabBarLayout::Item& item : m_layout->items(m_model.tabs())) {
        QWidget* w = nullptr;
        if (const auto* tab = std::get_if<std::shared_ptr<WorkspaceTab>>(&item.value)) {
            TabChip* c = m_chips.value((*tab)->id());
            if (!c) {
                continue;
            }
            const QRect frame(x, y, c->sizeHint().width(), 28);
            m_layout->recordFrame((*tab)->id(), QRectF(frame));
            const int offset = int(std::lround(m_layout->dragOffset((*tab)->id())));
            c->setGeometry(frame.translated(offset, 0));
            if (offset != 0 || m_layout->draggingTabID() == (*tab)->id()) {
                dragged = c;
            }
            w = c;
        } else if (m_placeholder) {
            m_placeholder->setGeometry(x, y, m_placeholder->sizeHint().width(), 28);
            w = m_placeholder;
        }
        if (w) {
            w->show();
            x += w->width() + 4;
        }
    }
    for (TabChip* c : std::as_const(m_chips)) {
        if (c->tab()->id() == m_layout->hiddenTabID()) {
            c->hide();
        }
    }
    m_open->move(x + 4, y + 1);
    m_open->show();
    const int natural = x + 4 + m_open->width() + 12;
    m_row->resize(std::max(natural, m_scroll->viewport()->width()), 42);
    m_scroll->setGeometry(0, 0, width(), 42);
    if (dragged) {
        dragged->raise();
    }
    showWhatLiesBeyond();
}

void TabStrip::showWhatLiesBeyond() {
    // A row cut at its last visible chip read as all the tabs there were.
    // Only chips count: the row's margins and the "+" after the last chip are no tabs.
    const int left = m_scroll->horizontalScrollBar()->value();
    const int right = left + m_scroll->viewport()->width();
    bool before = false;
    bool after = false;
    for (const TabChip* c : std::as_const(m_chips)) {
        if (c->isVisibleTo(m_row)) {
            before = before || c->geometry().left() < left;
            after = after || c->geometry().right() >= right;
        }
    }
    m_moreBefore->move(0, 0);
    m_moreAfter->move(width() - m_moreAfter->width(), 0);
    m_moreBefore->setVisible(before);
    m_moreAfter->setVisible(after);
    m_moreBefore->raise();
    m_moreAfter->raise();
}

void TabStrip::selectionChanged() {
    for (TabChip* c : std::as_const(m_chips)) {
        c->setSelected(m_model.selectedTabID() == c->tab()->id());
    }
    relayout();
    showSelectedChip();
}

void TabStrip::showSelectedChip() {
    if (!m_model.selectedTabID() || m_layout->draggingTabID()) {
        return;
    }
    TabChip* c = m_chips.value(*m_model.selectedTabID());
    if (!c) {
        return;
    }
    // Clear of the signs at the edges. QScrollArea::ensureWidgetVisible leaves a chip that is
    // whole in view where it is, margins or not, and the chosen chip lay under the chevron
    // there ("‹ Diagram × Roles × Ac›" with Activity chosen).
    QScrollBar* sideways = m_scroll->horizontalScrollBar();
    const int shown = m_scroll->viewport()->width();
    const int margin = edgeWidth + 4;
    const int left = c->geometry().left() - margin;
    const int right = c->geometry().right() + 1 + margin;
    int value = sideways->value();
    if (right - left > shown || left < value) {
        value = left;
    } else if (right > value + shown) {
        value = right - shown;
    }
    sideways->setValue(value);
}

void TabStrip::scrollRow(int direction) {
    // A page of chips: the row's shown width less the signs, so that the chip cut at one
    // edge comes whole into view.
    QScrollBar* sideways = m_scroll->horizontalScrollBar();
    const int page = std::max(40, m_scroll->viewport()->width() - 2 * (edgeWidth + 4));
    sideways->setValue(sideways->value() + direction * page);
}

void TabStrip::resizeEvent(QResizeEvent*) {
    relayout();
    // A narrower window keeps the chosen chip in view too.
    showSelectedChip();
}

void TabStrip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A style sheet fixes its widget's colours when it is set: the open button takes it again
    // in the new appearance, or its "+" stays the old one's.
    if (event->type() == QEvent::PaletteChange) {
        m_open->setStyleSheet(QString());
        m_open->setStyleSheet(openButtonSheet);
    }
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        relayout();
        if (watched == m_row) {
            // The scroll area takes the row's new width after this filter: a window's first
            // layout scrolled to the chosen chip in a row it still thought empty, which left the
            // chip under the › sign.
            QMetaObject::invokeMethod(this, &TabStrip::showSelectedChip, Qt::QueuedConnection);
        }
    }
    if ((watched == m_row || watched == m_scroll->viewport()) &&
        (event->type() == QEvent::MouseButtonPress ||
         event->type() == QEvent::MouseButtonDblClick)) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress) {
            mousePressEvent(e);
        } else {
            mouseDoubleClickEvent(e);
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TabStrip::mousePressEvent(QMouseEvent* event) {
    // The strip's free space moves the window like a title bar.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
    }
}

void TabStrip::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    QWidget* w = window();
    if (w->isMaximized()) {
        w->showNormal();
    } else {
        w->showMaximized();
    }
}

} // namespace velto
