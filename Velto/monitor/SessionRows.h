#pragma once

// How one server session and the session counts look in the monitor's sessions table: the
// state badge, the stats strip's tiles and chip, and the cells. Pure functions and small
// views on the main thread.

#include "VeltoCore/connections/DatabaseEngine.h"
#include "VeltoCore/monitor/MonitorRows.h"

#include "Velto/monitor/MonitorWidgets.h"
#include "VeltoUI/style/DrawnText.h"
#include <QCache>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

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
/// "Longest transaction 2m 5s · PID 4711" (compact: "Longest 2m 5s · PID 4711", symbols:
/// "2m 5s · PID 4711"), or none when no transaction runs over a second.
std::optional<QString> longestTransactionText(const ActivityMonitorModel& model,
                                              StatsVariant variant = StatsVariant::full);

/// "Blocked by 12, 40"; empty for a row that waits for nobody.
QString blockedByText(const BackendActivity& row);
/// The Duration cell: the query's duration, else the transaction's.
QString durationCellText(const BackendActivity& row);
/// A query over 30 s or a transaction over 5 minutes.
bool durationIsLong(const BackendActivity& row);

/// Draws the State column's text as a tinted capsule, never cut: its word is the point.
/// Each word's measure and laid-out line are kept from paint to paint, so a poll's repaint
/// of an unchanged badge shapes nothing; its cell's background is the pane's cell's.
class SessionBadgeDelegate : public PaneCellDelegate, public DrawnCellTexts {
public:
    using PaneCellDelegate::PaneCellDelegate;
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
    /// A word as the badge's font measures it within a width.
    struct Measure {
        QString shown; ///< the word, or its cut when the width is narrower
        int advance = 0;
        int height = 0;
    };
    /// A word laid out as the painter lays out a one-line text in a box.
    struct Line {
        QTextLayout layout;
        qreal width = 0;
        qreal height = 0;
    };
    struct Key {
        QString text;
        QFont font;
        int width = 0; ///< the room for a measure; for a line, the device's dots per inch
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.width);
        }
    };
    Layout layout(const QStyleOptionViewItem& option, const QString& text,
                  const QColor& color) const;
    Measure measure(const QString& text, const QFont& font, int width) const;
    const Line& line(const QString& shown, const QFont& font, int dpi) const;
    static QFont badgeFont(QFont font);

    // Bounded: the states are a handful of words, the widths a few.
    mutable QCache<Key, Measure> m_measures{256};
    mutable QCache<Key, Line> m_lines{256};
};

/// The stats strip: four tiles and, in every variant, the longest-transaction chip, whose
/// click selects that row. Empty until a read has answered. It keeps its ideal width but in
/// the symbols variant, where the chip's figure gives way with "…".
class StatsStrip : public QWidget {
    Q_OBJECT
public:
    StatsStrip(StatsVariant variant, ActivityMonitorModel& model, QWidget* parent = nullptr);
    /// Makes the tiles again where what they show changed; says whether it did, since the
    /// strip may then want another variant.
    bool rebuild();
    StatsVariant variant() const { return m_variant; }
    void setVariant(StatsVariant variant);
    /// Puts the longest transaction's chip on a line of its own below the tiles, where one
    /// line can't hold them all whole.
    void setChipBelow(bool below);
    bool chipBelow() const { return m_chipBelow; }

private:
    void placeChip(QWidget& chip);

    StatsVariant m_variant;
    bool m_chipBelow = false;
    ActivityMonitorModel& m_model;
    std::optional<QStringList> m_shown; ///< what the tiles show, to skip a rebuild
};

} // namespace velto
