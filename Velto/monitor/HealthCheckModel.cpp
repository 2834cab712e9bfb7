/*
 * Runs a set of health checks over a database session and keeps what a view needs to show them:
 * the latest report, a severity filter, a selection and a set of ignored finding ids. A run starts
 * a coroutine that later writes its report back into the model, and one signal announces changes
 * of state. The listed findings are not stored but worked out from report, filter and ignored set
 * at each call, so changes to these three are followed by a step that puts the selection right.
 */
#include "Velto/monitor/HealthCheckModel.h"

#include "Velto/monitor/PaneSupport.h"
#include "VeltoCore/monitor/MonitorRunner.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/UserDefaults.h"

#include <QPointer>

#include <algorithm>

namespace velto {

using MonitorPane::assign;

// The runner is built from the member m_session, since the parameter has already been moved from;
// this relies on m_session being declared before m_read.
HealthCheckModel::HealthCheckModel(std::shared_ptr<DatabaseSession> session, UserDefaults* defaults,
                                   QObject* parent)
    : QObject(parent), m_session(std::move(session)),
      m_defaults(defaults ? defaults : &UserDefaults::standard()), m_read(metaRunner(m_session)) {}

// Takes an id without checking that it is listed; selectedFinding() gives nothing for an id the
// report lacks.
void HealthCheckModel::setSelection(std::optional<QString> id) {
    if (assign(m_selection, std::move(id))) {
        emit changed();
    }
}

void HealthCheckModel::setSeverity(std::optional<HealthFinding::Severity> severity) {
    if (assign(m_severity, severity)) {
        emit changed();
    }
    keepSelectionVisible();
}

void HealthCheckModel::setShowsIgnored(bool shows) {
    if (assign(m_showsIgnored, shows)) {
        emit changed();
    }
    keepSelectionVisible();
}

// Takes effect with the next run, because a run in progress holds its own copy of the runner.
void HealthCheckModel::setRead(HealthCheck::Read read) {
    m_read = std::move(read);
}

QString HealthCheckModel::databaseName() const {
    return m_session->info() ? m_session->info()->database : m_session->profile().database;
}

QString HealthCheckModel::ignoredKey() const {
    return QStringLiteral("HealthIgnored.") +
           m_session->profile().id.toString(QUuid::WithoutBraces).toUpper() + u'.' + databaseName();
}

// Anything but an array counts as nothing ignored, and a single entry that is not a string
// discards the whole set, not just that entry.
QSet<QString> HealthCheckModel::storedIgnored() const {
    QSet<QString> ids;
    const std::optional<UserDefaults::Value> stored = m_defaults->value(ignoredKey());
    if (!stored || !stored->is_array()) {
        return ids;
    }
    for (const UserDefaults::Value& id : *stored) {
        if (!id.is_string()) {
            return {};
        }
        ids.insert(QString::fromStdString(id.get<std::string>()));
    }
    return ids;
}

void HealthCheckModel::run() {
    if (m_isRunning) {
        return;
    }
    // A reconnecting session still says connected, but every check would fail and the run
    // would list nothing as wrong.
    if (m_session->state().kind != DatabaseSession::State::Kind::connected ||
        m_session->isReconnecting()) {
        if (assign(m_error, std::optional<QString>(QStringLiteral("Not connected.")))) {
            emit changed();
        }
        return;
    }
    // Set before the signal and before the coroutine starts, so a listener that calls run() again
    // returns at once. The old report stays in place until the new one arrives.
    m_isRunning = true;
    m_error.reset();
    m_ignored = storedIgnored();
    emit changed();
    const int64_t version = m_session->info() ? m_session->info()->serverVersion : 0;
    // Not awaited: the outcome lands in the fields, and the run never throws.
    runBody(QPointer<HealthCheckModel>(this), version, m_read);
}

// Static, with its arguments taken by value: they live in the coroutine's frame across the await,
// whereas a plain this could dangle.
QCoro::Task<void> HealthCheckModel::runBody(QPointer<HealthCheckModel> model, int64_t version,
                                            HealthCheck::Read read) {
    HealthCheck::Limits limits;
    limits.idleInTransaction = 300;
    limits.openTransaction = 3600;
    limits.preparedTransaction = 300;
    HealthCheck::Report report = co_await HealthCheck::run(version, limits, read);
    // The model may have been destroyed during the await; the QPointer is then null and the report
    // is dropped.
    if (!model) {
        co_return;
    }
    model->m_report = std::move(report);
    model->m_isRunning = false;
    emit model->changed();
    // The new report may lack the selected finding, so this has to follow the assignment of
    // m_report.
    model->keepSelectionVisible();
}

bool HealthCheckModel::isVisible(const HealthFinding& finding) const {
    return (m_showsIgnored || !m_ignored.contains(finding.id)) &&
           (!m_severity || *m_severity == finding.severity);
}

QList<HealthFinding> HealthCheckModel::visibleFindings() const {
    QList<HealthFinding> visible;
    if (m_report) {
        for (const HealthFinding& f : m_report->findings) {
            if (isVisible(f)) {
                visible.append(f);
            }
        }
    }
    return visible;
}

// Groups appear in the order in which their check first occurs. Findings of checks A, B, A give
// group A with two findings, then B with one, even though the As are not adjacent.
QList<HealthCheckModel::Group> HealthCheckModel::groups() const {
    QList<Group> groups;
    for (const HealthFinding& f : visibleFindings()) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.check == f.check; });
        if (group == groups.end()) {
            groups.append(Group{f.check, {f}});
        } else {
            group->findings.append(f);
        }
    }
    return groups;
}

std::optional<HealthFinding> HealthCheckModel::selectedFinding() const {
    if (!m_selection || !m_report) {
        return std::nullopt;
    }
    for (const HealthFinding& f : m_report->findings) {
        if (f.id == *m_selection) {
            return f;
        }
    }
    return std::nullopt;
}

// Leaves the severity filter out as well, so the counts of the other severities do not drop to 0
// while one is being filtered.
int HealthCheckModel::findingCount(HealthFinding::Severity severity) const {
    if (!m_report) {
        return 0;
    }
    return int(std::count_if(m_report->findings.begin(), m_report->findings.end(),
                             [&](const HealthFinding& f) {
                                 return f.severity == severity && !m_ignored.contains(f.id);
                             }));
}

int HealthCheckModel::ignoredCount() const {
    if (!m_report) {
        return 0;
    }
    return int(std::count_if(m_report->findings.begin(), m_report->findings.end(),
                             [&](const HealthFinding& f) { return m_ignored.contains(f.id); }));
}

// Keeps a selection that is still listed; otherwise picks the first listed finding, or none when
// the list is empty. An empty selection is therefore filled as well.
void HealthCheckModel::keepSelectionVisible() {
    const QList<HealthFinding> visible = visibleFindings();
    if (m_selection && std::any_of(visible.begin(), visible.end(),
                                   [&](const HealthFinding& f) { return f.id == *m_selection; })) {
        return;
    }
    setSelection(visible.isEmpty() ? std::nullopt : std::optional<QString>(visible.first().id));
}

// Searches on from the last listed finding of the batch, then backwards from it. With A, B, C, D
// listed, ignoring B and C gives D, while ignoring B and D gives C. Gives none if no finding of
// the batch is listed or nothing else remains.
std::optional<QString>
HealthCheckModel::selectionAfterIgnoring(const QList<HealthFinding>& findings) const {
    QSet<QString> batch;
    for (const HealthFinding& f : findings) {
        batch.insert(f.id);
    }
    const QList<HealthFinding> list = visibleFindings();
    qsizetype last = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (batch.contains(list[i].id)) {
            last = i;
        }
    }
    if (last < 0) {
        return std::nullopt;
    }
    for (qsizetype i = last + 1; i < list.size(); ++i) {
        if (!batch.contains(list[i].id)) {
            return list[i].id;
        }
    }
    for (qsizetype i = last - 1; i >= 0; --i) {
        if (!batch.contains(list[i].id)) {
            return list[i].id;
        }
    }
    return std::nullopt;
}

void HealthCheckModel::setIgnored(const QList<HealthFinding>& findings, bool ignore) {
    QStringList ids;
    for (const HealthFinding& f : findings) {
        ids.append(f.id);
    }
    const bool selectedAmong = m_selection && ids.contains(*m_selection);
    std::optional<QString> replacement;
    if (selectedAmong) {
        // Has to be worked out before m_ignored changes: afterwards the batch may be gone from the
        // list, and its position with it.
        replacement = selectionAfterIgnoring(findings);
    }
    QSet<QString> next = m_ignored;
    for (const QString& id : ids) {
        if (ignore) {
            next.insert(id);
        } else {
            next.remove(id);
        }
    }
    if (assign(m_ignored, std::move(next))) {
        emit changed();
    }
    // A QSet has no fixed order, so the ids are sorted to make equal sets store equal arrays.
    QStringList sorted(m_ignored.begin(), m_ignored.end());
    std::sort(sorted.begin(), sorted.end());
    UserDefaults::Value array = UserDefaults::Value::array();
    for (const QString& id : sorted) {
        array.push_back(id.toStdString());
    }
    m_defaults->set(ignoredKey(), std::move(array));
    // While ignored findings are shown, the newly ignored one stays listed and can stay selected.
    if (selectedAmong && ignore && !m_showsIgnored) {
        setSelection(replacement);
    }
}

std::optional<QString> HealthCheckModel::fixScript(const HealthFinding& finding) {
    if (!finding.fix) {
        return std::nullopt;
    }
    QStringList lines{QStringLiteral("-- ") + finding.title};
    if (finding.caution) {
        lines.append(QStringLiteral("-- ") + *finding.caution);
    }
    lines.append(*finding.fix);
    return lines.join(u'\n');
}

} // namespace velto
