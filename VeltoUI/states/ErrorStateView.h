#pragma once

// The shared view of a failure: the error's message as its headline, its SQLSTATE, detail
// and hint below, an optional retry button and the caller's extra controls in a row. While
// the session reconnects on a connection error it says so and the retry waits (it would
// only fail again). It keeps no state beyond what it shows.

#include "ClientCore/PGError.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace velto {

class ErrorStateView : public QWidget {
    Q_OBJECT
public:
    /// `retry` empty: no retry button. `extra` (may be null) becomes a child of the view.
    ErrorStateView(PGError error, bool isReconnecting, QString retryTitle,
                   std::function<void()> retry, std::optional<DatabaseEngine> engine,
                   QWidget* extra = nullptr, QWidget* parent = nullptr);

    const PGError& error() const { return m_error; }
    bool isReconnecting() const { return m_isReconnecting; }
    const std::optional<DatabaseEngine>& engine() const { return m_engine; }
    /// The headline as shown.
    QString headline() const;
    /// The SQLSTATE, detail and hint lines; empty when the error has none.
    QString details() const;
    QPushButton* retryButton() const { return m_retry; }
    QWidget* extra() const { return m_extra; }

    /// The lines under the headline: "SQLSTATE " + code, "DETAIL: …", "HINT: …".
    static QString detailText(const PGError& error);

private:
    PGError m_error;
    bool m_isReconnecting;
    std::optional<DatabaseEngine> m_engine;
    QLabel* m_headline;
    QLabel* m_details;
    QPushButton* m_retry = nullptr;
    QWidget* m_extra;
};

} // namespace velto
