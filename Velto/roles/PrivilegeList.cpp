#include "Velto/roles/PrivilegeList.h"

#include "Velto/roles/RoleDetail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <memory>

namespace velto {

PrivilegeList::PrivilegeList(QList<RolePrivilege> privileges,
                             std::function<bool(const RolePrivilege&)> canRevoke,
                             std::function<void(const RolePrivilege&)> revoke, QWidget* parent)
    : QWidget(parent), m_privileges(std::move(privileges)), m_canRevoke(std::move(canRevoke)),
      m_revoke(std::move(revoke)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Every row is one of two heights, with a tag on its name line or without: two probes
    // measure them, so the list knows its height without building its rows.
    RolePrivilege plain;
    plain.name = QStringLiteral("name");
    plain.privileges = QStringList{QStringLiteral("SELECT")};
    RolePrivilege tagged = plain;
    tagged.isOwner = tagged.isGrantable = true;
    PrivilegeRow plainProbe(
        plain, true, [] {}, this);
    PrivilegeRow taggedProbe(
        tagged, true, [] {}, this);
    m_plainHeight = plainProbe.sizeHint().height();
    m_taggedHeight = std::max(m_plainHeight, taggedProbe.sizeHint().height());
    m_minimumWidth = taggedProbe.minimumSizeHint().width();
    // The detail builds a new list on every change of the model, mostly over the same
    // privileges: the last list's row tops are kept with the list they were made for
    // (holding it keeps its storage from being reused), and walking twenty thousand
    // records again is skipped.
    struct Tops {
        QList<RolePrivilege> privileges;
        int plain = 0, tagged = 0;
        std::shared_ptr<const std::vector<int>> tops;
    };
    static Tops last;
    if (last.tops && last.privileges.constData() == m_privileges.constData() &&
        last.privileges.size() == m_privileges.size() && last.plain == m_plainHeight &&
        last.tagged == m_taggedHeight) {
        m_tops = last.tops;
    } else {
        auto tops = std::make_shared<std::vector<int>>();
        tops->reserve(size_t(m_privileges.size()) + 1);
        int top = 0;
        // Read through const: the list is the model's, shared, and a write access would copy
        // all twenty thousand records.
        for (const RolePrivilege& p : std::as_const(m_privileges)) {
            tops->push_back(top);
            top += (p.isOwner || p.isGrantable ? m_taggedHeight : m_plainHeight) + spacing;
        }
        tops->push_back(std::max(0, top - spacing));
        m_tops = tops;
        last = Tops{m_privileges, m_plainHeight, m_taggedHeight, std::move(tops)};
    }
    m_fill.setSingleShot(true);
    m_fill.setInterval(0);
    connect(&m_fill, &QTimer::timeout, this, &PrivilegeList::fillWindow);
}

PrivilegeRow* PrivilegeList::row(qsizetype index) const {
    return m_rows.value(index, nullptr);
}

QRect PrivilegeList::rowGeometry(qsizetype index) const {
    const int top = (*m_tops)[size_t(index)];
    const int height =
        index + 1 == count() ? m_tops->back() - top : (*m_tops)[size_t(index) + 1] - top - spacing;
    return QRect(0, top, width(), height);
}

QSize PrivilegeList::sizeHint() const {
    return QSize(m_minimumWidth, m_tops->back());
}

QSize PrivilegeList::minimumSizeHint() const {
    return sizeHint();
}

bool PrivilegeList::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        watchScrollArea();
    }
    return QWidget::event(event);
}

bool PrivilegeList::eventFilter(QObject* watched, QEvent* event) {
    if (m_scrollArea && watched == m_scrollArea->viewport() && event->type() == QEvent::Resize) {
        layoutRows();
    }
    return QWidget::eventFilter(watched, event);
}

void PrivilegeList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        it.value()->setGeometry(rowGeometry(it.key()));
    }
    layoutRows();
}

void PrivilegeList::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    layoutRows();
}

void PrivilegeList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchScrollArea();
    layoutRows();
}

void PrivilegeList::watchScrollArea() {
    QScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) {
        area = qobject_cast<QScrollArea*>(w);
    }
    if (area == m_scrollArea) {
        return;
    }
    if (m_scrollArea) {
        m_scrollArea->viewport()->removeEventFilter(this);
        disconnect(m_scrollArea->verticalScrollBar(), nullptr, this, nullptr);
    }
    m_scrollArea = area;
    if (area) {
        area->viewport()->installEventFilter(this);
        // The scroll area moves its page first (it connected before us), then the rows follow.
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                &PrivilegeList::layoutRows);
    }
}

std::pair<qsizetype, qsizetype> PrivilegeList::window(bool withMargin) const {
    // The viewport's span in our coordinates, half a screen more either way with the margin;
    // without a scroll area (or before one holds us), the first screen.
    int top = 0, bottom = 800;
    if (m_scrollArea && m_scrollArea->viewport()->isAncestorOf(this)) {
        QWidget* viewport = m_scrollArea->viewport();
        const int margin = withMargin ? viewport->height() / 2 : 0;
        top = mapFrom(viewport, QPoint(0, 0)).y() - margin;
        bottom = top + viewport->height() + 2 * margin;
    }
    // Rows whose span meets [top, bottom).
    const auto begin = m_tops->begin(), last = m_tops->end() - 1;
    const qsizetype first =
        std::max<qsizetype>(0, (std::upper_bound(begin, last, top) - begin) - 1);
    const qsizetype end = std::lower_bound(begin, last, bottom) - begin;
    return {first, std::max(first, end)};
}

void PrivilegeList::layoutRows() {
    if (m_privileges.isEmpty()) {
        return;
    }
    const auto [first, end] = window(true);
    // A row holding the focus stays: hiding it would hand the focus on, and the scroll
    // area would scroll back to the widget that took it.
    QWidget* focus = QApplication::focusWidget();
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        const bool focused = focus && (focus == it.value() || it.value()->isAncestorOf(focus));
        if ((it.key() < first || it.key() >= end) && !focused) {
            // A row's Revoke click may be what led here: it goes once the click is done.
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // What the viewport shows is built now; the rows beyond it a few at a time, so that a
    // new list or a long jump never holds the main thread for a frame.
    const auto [shownFirst, shownEnd] = window(false);
    for (qsizetype i = shownFirst; i < shownEnd; ++i) {
        if (!m_rows.contains(i)) {
            m_rows.insert(i, makeRow(i));
        }
    }
    if (qsizetype(m_rows.size()) < end - first) {
        m_fill.start();
    }
}

void PrivilegeList::fillWindow() {
    const auto [first, end] = window(true);
    QElapsedTimer clock;
    clock.start();
    for (qsizetype i = first; i < end; ++i) {
        if (!m_rows.contains(i)) {
            if (clock.nsecsElapsed() > 4000000) {
                m_fill.start();
                return;
            }
            m_rows.insert(i, makeRow(i));
        }
    }
}

PrivilegeRow* PrivilegeList::makeRow(qsizetype index) {
    const RolePrivilege& p = m_privileges.at(index);
    auto* row = new PrivilegeRow(
        p, m_canRevoke(p), [this, index] { m_revoke(m_privileges.at(index)); }, this);
    row->setGeometry(rowGeometry(index));
    row->show();
    return row;
}

} // namespace velto
