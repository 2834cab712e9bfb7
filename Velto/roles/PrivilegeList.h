#pragma once

// The rows of the role detail's privileges list, built only for what the enclosing scroll
// area shows (and, a slice at a time, half a screen either way): a database of many thousand tables
// gives as many privileges, and a widget per row would stall the main thread for seconds. The list
// is as tall as all its rows, so the page scrolls as before; rows come and go as it scrolls,
// each starting without hover, as a row first shown does.

#include "VeltoCore/roles/RolePrivilege.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QScrollArea;

namespace velto {

class PrivilegeRow;

class PrivilegeList : public QWidget {
    Q_OBJECT
public:
    /// `canRevoke` decides each row's Revoke button; `revoke` runs when it is pressed.
    PrivilegeList(QList<RolePrivilege> privileges,
                  std::function<bool(const RolePrivilege&)> canRevoke,
                  std::function<void(const RolePrivilege&)> revoke, QWidget* parent = nullptr);

    /// Space between rows, as the detail's column keeps between its parts.
    static constexpr int spacing = 10;

    qsizetype count() const { return m_privileges.size(); }
    /// The row at `index` when it is built (on screen or near it), else null.
    PrivilegeRow* row(qsizetype index) const;
    /// The list's own coordinates of row `index`.
    QRect rowGeometry(qsizetype index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void watchScrollArea();
    /// The rows near the viewport (with `withMargin`, half a screen more either way).
    std::pair<qsizetype, qsizetype> window(bool withMargin) const;
    /// Drops the rows far from the viewport and builds those it shows; the rest of the
    /// window follows in slices (fillWindow).
    void layoutRows();
    void fillWindow();
    PrivilegeRow* makeRow(qsizetype index);

    QList<RolePrivilege> m_privileges;
    std::function<bool(const RolePrivilege&)> m_canRevoke;
    std::function<void(const RolePrivilege&)> m_revoke;
    /// Row tops, one more than rows: the last is the list's height.
    std::shared_ptr<const std::vector<int>> m_tops;
    int m_plainHeight = 0;  ///< a row without tags
    int m_taggedHeight = 0; ///< a row with a tag
    int m_minimumWidth = 0;
    QHash<qsizetype, PrivilegeRow*> m_rows;
    QPointer<QScrollArea> m_scrollArea;
    QTimer m_fill;
};

} // namespace velto
