#pragma once

// The state behind the monitor's health section: the last report of a health check run
// over the session's meta connection, the severity filter, the selection and the findings
// the user ignores, which it keeps in the user defaults per profile and database. Main
// thread only; at most one run at a time, and nothing cancels one.

#include "VeltoCore/health/HealthCheck.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;
class UserDefaults;

class HealthCheckModel : public QObject {
    Q_OBJECT
public:
    /// The findings of one check as the list shows them.
    struct Group {
        HealthFinding::Check check;
        QList<HealthFinding> findings; ///< visible ones, in report order
        bool operator==(const Group&) const = default;
    };

    /// `defaults` is the standard store unless given (tests).
    explicit HealthCheckModel(std::shared_ptr<DatabaseSession> session,
                              UserDefaults* defaults = nullptr, QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    const std::optional<HealthCheck::Report>& report() const { return m_report; }
    bool isRunning() const { return m_isRunning; }
    /// Why the last start was refused: only ever "Not connected.".
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& selection() const { return m_selection; }
    const std::optional<HealthFinding::Severity>& severity() const { return m_severity; }
    bool showsIgnored() const { return m_showsIgnored; }
    const QSet<QString>& ignored() const { return m_ignored; }

    void setSelection(std::optional<QString> id);
    /// Then keeps the selection on a listed finding (also for an equal value).
    void setSeverity(std::optional<HealthFinding::Severity> severity);
    void setShowsIgnored(bool shows);
    /// The statement runner: the session's meta query unless set (recorded results).
    void setRead(HealthCheck::Read read);

    /// Starts a run; does nothing while one runs; "Not connected." unless connected and
    /// not reconnecting.
    void run();

    /// The session info's database, else the profile's.
    QString databaseName() const;
    /// "HealthIgnored." + the profile's upper-case UUID + "." + databaseName().
    QString ignoredKey() const;

    bool isVisible(const HealthFinding& finding) const;
    QList<HealthFinding> visibleFindings() const;
    QList<Group> groups() const;
    std::optional<HealthFinding> selectedFinding() const;
    /// Findings of that severity not ignored, whatever showsIgnored says.
    int findingCount(HealthFinding::Severity severity) const;
    int ignoredCount() const;
    void keepSelectionVisible();
    /// Ignores (or stops ignoring) the findings and saves the set; an ignored selection
    /// moves to the next listed finding, else the one before.
    void setIgnored(const QList<HealthFinding>& findings, bool ignore);
    /// The replacement selection for ignoring these findings, from the list as it is now.
    std::optional<QString> selectionAfterIgnoring(const QList<HealthFinding>& findings) const;

    /// "-- " + title, "-- " + caution when there is one, then the fix; none without a fix.
    static std::optional<QString> fixScript(const HealthFinding& finding);

signals:
    /// Any observable field changed.
    void changed();

private:
    static QCoro::Task<void> runBody(QPointer<HealthCheckModel> model, int64_t version,
                                     HealthCheck::Read read);
    QSet<QString> storedIgnored() const;

    std::shared_ptr<DatabaseSession> m_session;
    UserDefaults* m_defaults;
    HealthCheck::Read m_read;
    std::optional<HealthCheck::Report> m_report;
    bool m_isRunning = false;
    std::optional<QString> m_error;
    std::optional<QString> m_selection;
    std::optional<HealthFinding::Severity> m_severity;
    bool m_showsIgnored = false;
    QSet<QString> m_ignored;
};

} // namespace velto
