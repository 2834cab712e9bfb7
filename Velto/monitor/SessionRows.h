#pragma once

// How one server session and the session counts look in the monitor's sessions table: the
// state badge, the stats strip's tiles and chip, and the cells. Pure functions and small
// views on the main thread.

#include "VeltoCore/connections/DatabaseEngine.h"
#include "VeltoCore/monitor/MonitorRows.h"

#include "VeltoUI/style/DrawnText.h"
#include <QColor>
#include <QList>
#include <QString>

#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

namespace velto {

class ActivityMonitorModel;

/// The state badge's text and colour for one row.
struct SessionStateBadge {
    BackendActivity backend;
    /// The engine's word for a session holding a transaction open (Capabilities).
    QString openTransaction = QStringLiteral("idle in txn");
    QString text() const;
    QColor color() const;
};

/// One tile of the stats strip.
struct Stat {
    qint64 value = 0;
    std::optional<QString> label;
    std::optional<QString> symbol;
    std::optional<QString> help;
    QColor color;

    QColor shownColor() const;
    /// "3 active" with help "active"; empty without help.
    QString toolTip() const;
};

enum class StatsVariant { full, compact, symbols };

/// The four tiles in strip order: connections, active, idle in transaction, blocked.
QList<Stat> statTiles(StatsVariant variant, qint64 connections, const ActivityMonitorModel& model);
/// Client sessions among all rows of the last read.
qint64 connectionCount(const QList<BackendActivity>& rows);
/// "Longest transaction 2m 5s · PID 4711", or none when no transaction runs over a second.
std::optional<QString> longestTransactionText(const ActivityMonitorModel& model);

/// "Blocked by 12, 40"; empty for a row that waits for nobody.
QString blockedByText(const BackendActivity& row);
/// The Duration cell: the query's duration, else the transaction's.
QString durationCellText(const BackendActivity& row);
/// A query over 30 s or a transaction over 5 minutes.
bool durationIsLong(const BackendActivity& row);

/// Draws the State column's text as a tinted capsule, never cut: its word is the point.
class SessionBadgeDelegate : public QStyledItemDelegate, public DrawnCellTexts {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QList<DrawnText> drawnTexts(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const override;

private:
    struct Layout {
        QRect capsule;
        QRect text;
        QString shown;
        QFont font;
        QColor fill;  ///< the capsule's wash of the tint
        QColor under; ///< the wash over the row, opaque
        QColor pen;   ///< the word's colour
    };
    static Layout layout(const QStyleOptionViewItem& option, const QString& text,
                         const QColor& color);
    static QFont badgeFont(QFont font);
};

/// The stats strip: four tiles and, in the full variant, the longest-transaction chip,
/// whose click selects that row.
class StatsStrip : public QWidget {
    Q_OBJECT
public:
    StatsStrip(StatsVariant variant, ActivityMonitorModel& model, QWidget* parent = nullptr);
    void rebuild();
    StatsVariant variant() const { return m_variant; }
    void setVariant(StatsVariant variant);

private:
    StatsVariant m_variant;
    ActivityMonitorModel& m_model;
    std::optional<QStringList> m_shown; ///< what the tiles show, to skip a rebuild
};

} // namespace velto
