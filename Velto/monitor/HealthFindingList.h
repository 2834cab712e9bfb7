#pragma once

// The left side of the health pane: the listed findings under one section per check (each
// with a menu acting on the whole group), the checks that passed and those not checked,
// and a footer that counts the ignored findings and shows or hides them. The rows are
// items of one list view painted by a delegate, so a long report costs no widget per
// finding. Selecting a row selects the finding in the model. Main thread only.

#include "Velto/monitor/HealthFindingDetail.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QMenu;
class QPushButton;

namespace velto {

/// One line of the list, in list order.
struct FindingListRow {
    enum class Kind { group, finding, nothingToShow, section, passed, skipped };
    Kind kind = Kind::finding;
    HealthFinding::Check check = HealthFinding::Check::sequenceExhaustion;
    /// group: how many of its findings are listed.
    qsizetype number = 0;
    /// The finding of a finding row (implicitly shared texts: cheap to copy).
    HealthFinding finding;
    bool ignored = false;
    /// nothingToShow and section: the line; skipped: the reason.
    QString text;

    bool operator==(const FindingListRow&) const = default;
};

/// The rows the model's state lists: the groups of the visible findings with their
/// findings, "No … to show." under a filter that hides everything, then the Passed and
/// Not Checked sections of the report. One pass over the report; empty without one.
QList<FindingListRow> findingListRows(const HealthCheckModel& model);

/// The accessible label of a finding row: "Critical: Orders, ignored".
QString findingRowLabel(const HealthFinding& finding, bool ignored);

class FindingListModel : public QAbstractListModel {
public:
    enum Role { rowRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    /// Resets only when the rows differ.
    void setRows(QList<FindingListRow> rows);
    const QList<FindingListRow>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<FindingListRow> m_rows;
};

/// Draws every kind of row: `FindingRow` is the finding kind.
class FindingRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /// Over a group's menu button: "Act on all of these"; elsewhere the row's own help.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    /// Where a group row draws its "Actions" menu button.
    static QRect menuButtonRect(const QRect& row);
    /// `text` broken into at most `lines` lines of `width` in `font`, the last one cut with
    /// "…" when the text needs more.
    static QStringList wrappedLines(const QString& text, const QFont& font, int width, int lines);
};

class FindingList : public QWidget {
public:
    FindingList(std::shared_ptr<HealthCheckModel> model, HealthWorkspace workspace,
                QWidget* parent = nullptr);

    /// The group menu of a check: FindingActions for all its listed findings; the caller
    /// owns it.
    QMenu* groupMenu(HealthFinding::Check check, QWidget* parent = nullptr);
    /// The context menu for rows with these finding ids: FindingActions for the report's
    /// findings among them, in report order; no items when none is a finding.
    QMenu* contextMenu(const QStringList& ids, QWidget* parent = nullptr);

    // What tests look at.
    QListView* list() const { return m_list; }
    FindingListModel* rows() const { return m_rows; }
    QWidget* footer() const { return m_footer; }
    QLabel* footerLabel() const { return m_footerLabel; }
    QPushButton* footerButton() const { return m_footerButton; }

    void setWorkspace(HealthWorkspace workspace) { m_workspace = std::move(workspace); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void syncSelection();

    /// What the rows were last made from.
    struct ListedState {
        std::optional<QDateTime> checkedAt;
        qsizetype findings = 0;
        std::optional<HealthFinding::Severity> severity;
        bool showsIgnored = false;
        QSet<QString> ignored;
        bool operator==(const ListedState&) const = default;
    };

    std::shared_ptr<HealthCheckModel> m_model;
    HealthWorkspace m_workspace;
    std::optional<ListedState> m_listed;
    QListView* m_list = nullptr;
    FindingListModel* m_rows = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_footerLabel = nullptr;
    QPushButton* m_footerButton = nullptr;
    bool m_syncing = false;
};

} // namespace velto
