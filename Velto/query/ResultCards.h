#pragma once

// The small cards of a run's output: the empty states (waiting, skipped, cancelled, no
// results), the card of a command without rows, the error card with its jump and fix
// buttons, and the list of server notices. Each is built from its values and keeps no
// state; the run output view rebuilds them when the run changes. Main thread only.

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryViewTexts.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace velto {

/// The colour of a status mark in this palette.
QColor markColour(QueryViewTexts::MarkColour colour, const QPalette& palette);
/// The floating bars' background: a capsule of the base colour at `opacity`, outlined.
void paintCapsule(QWidget& widget, qreal opacity);

/// A centred symbol, title and message that fill the area.
class EmptyStateCard : public QWidget {
    Q_OBJECT
public:
    EmptyStateCard(const QString& title, const QString& symbol, const QString& message, QColor tint,
                   QWidget* parent = nullptr);
    QString title() const;
    QString message() const;

private:
    QLabel* m_title;
    QLabel* m_message;
};

/// A finished statement without columns: the check mark, the tag, the affected rows of a
/// data modification and the elapsed time.
class CommandResultCard : public QWidget {
    Q_OBJECT
public:
    explicit CommandResultCard(const StatementRun& run, QWidget* parent = nullptr);
    QString title() const;
    /// Empty when the line is not shown.
    QString affected() const;
};

/// A failed statement: the error, its place in the editor and the assistant.
class ErrorCard : public QWidget {
    Q_OBJECT
public:
    ErrorCard(const PGError& error, DatabaseEngine engine,
              std::optional<QueryEditorModel::ErrorLocation> location,
              std::function<void(TextRange)> jump, std::function<void()> fix,
              QWidget* parent = nullptr);
    /// "Line 2, column 1"; null without a location.
    QPushButton* locationButton() const { return m_location; }
    QPushButton* fixButton() const { return m_fix; }

private:
    QPushButton* m_location = nullptr;
    QPushButton* m_fix = nullptr;
};

/// The server's notices in arrival order: severity and message.
class NoticeList : public QWidget {
    Q_OBJECT
public:
    explicit NoticeList(const QList<PGNotice>& notices, QWidget* parent = nullptr);
};

} // namespace velto
