#pragma once

// The small views the polled monitor panes share: MonitorStat (a count and a label in a
// capsule, for a pane's header), ShareBar (a row's share of a total), InsightToggle (narrows
// a pane's list to the rows with one insight), PauseButton (stops and resumes a pane's
// polling) and RelativeDate (an optional date relative to now). They keep no state of their
// own: the two controls only flip the flag their pane's model owns, and show it again when
// the pane calls sync(). PaneCellDelegate paints the panes' plain table cells. Main thread
// only.

#include <QAbstractButton>
#include <QCache>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QStyle;

namespace velto {

/// A two-way view of a flag that a pane's model owns.
struct BoolBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

/// A 34 × 5 point bar: an orange capsule over a faint track, as wide as the share.
class ShareBar : public QWidget {
public:
    static constexpr double trackWidth = 34;
    static constexpr double trackHeight = 5;

    explicit ShareBar(double share, QWidget* parent = nullptr);
    double share() const { return m_share; }
    void setShare(double share);
    /// The fill's width: the whole track above 1, else 34 × share but never under 2
    /// points (so 0, a negative share or NaN leave a stub).
    static double fillWidth(double share);
    /// Draws the bar with its leading edge at `origin`, vertically centred on it; table
    /// delegates use this too.
    static void paint(QPainter& painter, QPointF origin, double share);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_share;
};

/// "3 waiting": the bold value in `color` from 1 up (a zero is secondary), the label
/// secondary, in a capsule 30 points high.
class MonitorStat : public QWidget {
public:
    MonitorStat(qint64 value, QString label, QColor color, QWidget* parent = nullptr);
    void setValue(qint64 value);
    void setLabel(const QString& label);
    qint64 value() const { return m_value; }
    /// The colour the value is drawn in.
    QColor valueColor() const;
    QLabel* valueLabel() const { return m_valueLabel; }
    QLabel* textLabel() const { return m_textLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    qint64 m_value;
    QColor m_color;
    QLabel* m_valueLabel;
    QLabel* m_textLabel;
};

/// A capsule button with a symbol, a bold count and a label. Clicking flips `isOn`; while
/// on it is tinted with `color` and draws in white. Disabled while off with a count of 0.
class InsightToggle : public QAbstractButton {
public:
    InsightToggle(qint64 count, QString label, QString symbol, QColor color, QString help,
                  BoolBinding isOn, QWidget* parent = nullptr);
    /// Shows the count and the binding's current value.
    void setCount(qint64 count);
    void sync();
    qint64 count() const { return m_count; }
    bool isOn() const;
    /// The colour of the symbol and count, and of the label text.
    QColor symbolColor() const;
    QColor labelColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 m_count;
    QString m_label;
    QString m_symbol;
    QColor m_color;
    QString m_help;
    BoolBinding m_isOn;
};

/// "Pause" / "Resume": flips the pane's isPaused.
class PauseButton : public QToolButton {
public:
    explicit PauseButton(BoolBinding isPaused, QWidget* parent = nullptr);
    /// Shows the binding's current value.
    void sync();
    /// "play.fill" while paused, "pause.fill" while polling runs.
    QString symbol() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    BoolBinding m_isPaused;
};

/// The line under a pane's header while its rows are those of an earlier read, beside a
/// warning symbol: "Couldn’t refresh (these are from 10:42): " and the failed read's error.
/// Hidden while the last read worked, and while there are no rows (the overlay says why).
class StaleNotice : public QWidget {
public:
    explicit StaleNotice(QWidget* parent = nullptr);
    /// `lastUpdated` is when the rows shown were read.
    void sync(bool hasRows, const std::optional<QString>& error,
              const std::optional<QDateTime>& lastUpdated);
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_text;
};

/// "5 minutes ago" (tooltip: the date and time), or `none` with `noneHelp` when there is
/// no date.
class RelativeDate : public QLabel {
public:
    RelativeDate(std::optional<QDateTime> date, QString none, QString noneHelp,
                 QWidget* parent = nullptr);
    void setDate(std::optional<QDateTime> date,
                 const QDateTime& now = QDateTime::currentDateTime());
    const std::optional<QDateTime>& date() const { return m_date; }

private:
    std::optional<QDateTime> m_date;
    QString m_none;
    QString m_noneHelp;
};

/// Paints a table cell as the Fusion style's item view does (its background, then one line
/// of text), but keeps each text's laid-out line from paint to paint: the style lays a
/// cell's text out four or five times over on every paint, which made the repaint after each
/// poll cost most of a frame. A one-line text too wide for its cell keeps its cut line too.
/// Cells it can't paint the same way go to the style as before: an icon or check box, the
/// focus frame, editing, wrapping, right to left, a text of several lines, another style.
class PaneCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    /// Paints a cell whose option initStyleOption has filled.
    void paintCell(QPainter* painter, const QStyleOptionViewItem& option) const;
    /// The width `option`'s font metrics give its text (they measure its font), kept like
    /// the lines.
    int textAdvance(const QStyleOptionViewItem& option) const;
    /// The text laid out on one line `width` wide as the style lays it out, kept.
    const QTextLayout* line(const QStyleOptionViewItem& option, int width) const;
    /// The text cut to `width` with the option's elide mode and laid out as `line`, kept.
    const QTextLayout* cutLine(const QStyleOptionViewItem& option, int width) const;

private:
    struct Key {
        QString text;
        QFont font;
        int width = 0; ///< the line's width; -1 for an advance
        int alignment = 0;
        int elide = -1; ///< the elide mode of a cut line; -1 for the whole text
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.width, key.alignment);
        }
    };
    bool plainStyle(const QStyle* style) const;
    const QTextLayout* laidOut(const Key& key, const QString& text, const QFont& font,
                               Qt::Alignment alignment) const;

    // Bounded, so a long scroll through many tables keeps only the recent texts.
    mutable QCache<Key, QTextLayout> m_lines{2048};
    mutable QCache<Key, int> m_advances{2048};
    mutable const QStyle* m_style = nullptr;
    mutable bool m_plainStyle = false;
    mutable int m_margin = 0;
};

} // namespace velto
