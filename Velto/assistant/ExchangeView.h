#pragma once

// One question and its answer: the question's bubble, one SegmentView per segment, and the
// status block of the phase (progress with Stop, failure with Try Again, refusal,
// "Stopped.", or the closing notes). An update redraws only what changed: finished
// segments are never drawn again, the open one is, and the status block only when the
// phase or its notes change.

#include "Velto/assistant/AssistantModel.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velto {

class SegmentView;

class ExchangeView : public QWidget {
    Q_OBJECT
public:
    ExchangeView(const AssistantModel::Exchange& exchange, AssistantModel& model, bool isLast,
                 QWidget* parent = nullptr);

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

private:
    bool updateSegments(const AssistantModel::Exchange& exchange, QDeadlineTimer deadline);
    void buildStatus(const AssistantModel::Exchange& exchange, bool isLast);

    QPointer<AssistantModel> m_model;
    QUuid m_id;
    QVBoxLayout* m_column = nullptr;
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
