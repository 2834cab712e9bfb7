#pragma once

// One question and its answer: the question's bubble, one SegmentView per segment, and the
// status block of the phase (progress with Stop, failure with Try Again, refusal,
// "Stopped.", or the closing notes). An update redraws only what changed: finished
// segments are never drawn again, the open one is, and the status block only when the
// phase or its notes change.
//
// The view lays its rows out itself, top to bottom 14 pixels apart, each at its preferred
// height for the width, as a vertical box layout would place them when it is given its
// preferred height (the panel's column always gives it that). A box layout measured and
// placed every one of an answer's hundreds of segments again whenever one of them changed
// or a new one was shown; here each row keeps its measures until its own geometry changes,
// and only rows whose place changed are moved.

#include "Velto/assistant/AssistantModel.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QWidgetItemV2;

namespace velto {

class SegmentView;

class ExchangeView : public QWidget {
    Q_OBJECT
public:
    /// Makes segment views only until the deadline, as update() does.
    ExchangeView(const AssistantModel::Exchange& exchange, AssistantModel& model, bool isLast,
                 QWidget* parent = nullptr,
                 QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    ~ExchangeView() override;

    /// Makes new segment views only until the deadline has passed (at least one each call);
    /// false when some are left for the next call.
    bool update(const AssistantModel::Exchange& exchange, bool isLast,
                QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    const QUuid& id() const { return m_id; }

    /// "M · 12,345 tokens in (2,000 cached) · 321 out" in the locale's integer format.
    static QString usageLine(const std::optional<QString>& servedBy,
                             const AssistantModel::Usage& usage, const QLocale& locale);

    // For tests.
    QWidget* bubble() const { return m_bubble; }
    const QList<SegmentView*>& segmentViews() const { return m_segments; }
    QWidget* status() const { return m_status; }
    /// The texts of the status block's labels, in order.
    QStringList statusTexts() const;
    QPushButton* statusButton() const { return m_statusButton; }
    /// How many times the status block was built.
    int statusBuilds() const { return m_statusBuilds; }

    /// As a vertical box layout of the rows would report them.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        QWidgetItemV2* item; ///< keeps the widget's measures until its geometry changes
        QRect placed;        ///< where it was last put
    };
    struct Measures {
        bool valid = false;
        QSize hint;
        QSize minimum;
        bool heightForWidth = false;
        Qt::Orientations expanding;
        int hfwWidth = -1;
        int hfwHeight = -1;
    };
    void insertRow(qsizetype index, QWidget* widget);
    void rowsChanged();
    void relayout();
    const Measures& measures() const;
    void place();
    bool updateSegments(const AssistantModel::Exchange& exchange, QDeadlineTimer deadline);
    void buildStatus(const AssistantModel::Exchange& exchange, bool isLast);

    QPointer<AssistantModel> m_model;
    QUuid m_id;
    QList<Row> m_rows; ///< the bubble, the segments, the status block
    mutable Measures m_measures;
    QWidget* m_bubble = nullptr;
    QString m_question;
    QList<SegmentView*> m_segments;
    qsizetype m_finishedShown = 0; ///< segments drawn in their final form
    QWidget* m_status = nullptr;
    QPushButton* m_statusButton = nullptr;
    QString m_statusKey;
    int m_statusBuilds = 0;
};

} // namespace velto
