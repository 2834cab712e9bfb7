// The comparison run: a snapshot of this side and of the other side over one schema list,
// compared, and everything the run opened closed on every path.

#include "Velto/compare/SchemaCompareModel.h"

#include "ClientCore/PGError.h"
#include "Velto/app/AppModel.h"
#include "VeltoCore/schemadiff/SchemaDiff.h"
#include "VeltoCore/schemadiff/SnapshotConnection.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <variant>

namespace velto {

namespace {

// Both lists joined, sorted and without duplicates. The sort has to come first, because
// std::unique drops only neighbours that are equal: {"public", "app"} and {"public"} give {"app",
// "public"}.
QStringList mergedNames(QStringList a, const QStringList& b) {
    a.append(b);
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// Takes the pointer by value, so the coroutine's own frame holds the connection until close() has
// finished. Null does nothing, which lets the end of a run call this for a side that was not
// opened or is already closed.
QCoro::Task<void> closeQuietly(std::shared_ptr<DatabaseConnection> connection) {
    if (!connection) {
        co_return;
    }
    try {
        co_await connection->close();
    } catch (const std::exception&) {
        // Closing is best effort: the connection is gone either way.
    }
}

// A snapshot read, or why not: the file's own refusal (too large, or no snapshot).
using SnapshotRead = std::variant<PGError, SchemaSnapshot>;

// Runs on a worker thread. A PGError keeps its own message; anything else thrown becomes the
// general refusal with the bare file name.
SnapshotRead readSnapshot(const QString& path) {
    try {
        return SchemaSnapshot::readFile(path);
    } catch (const PGError& error) {
        return error;
    } catch (...) {
        return SchemaSnapshot::unreadableFileError(QFileInfo(path).fileName());
    }
}

// Back on the run's side, turns the value into an exception again, so a bad file ends in the same
// catch as a failed connection.
SchemaSnapshot readOrFail(SnapshotRead read) {
    if (auto* error = std::get_if<PGError>(&read)) {
        throw *error;
    }
    return std::move(std::get<SchemaSnapshot>(read));
}

} // namespace

// The arguments are copies made at the start, so a new target or direction chosen meanwhile does
// not alter this run. Both branches go the same way: open the sides, settle the schema names, take
// the snapshots, then hand them to finish().
QCoro::Task<void> SchemaCompareModel::runComparison(std::shared_ptr<SchemaCompareModel> self,
                                                    std::shared_ptr<Run> run, Target target,
                                                    std::optional<QString> schema,
                                                    QString otherName, bool reversed) {
    // A count and not a flag: a stopped run may still be closing while the next one reads. With
    // two under way the first to end leaves 1, and isRunning() stays true.
    ++self->m_running;
    std::shared_ptr<DatabaseConnection> thisConnection;
    std::shared_ptr<DatabaseSession> otherSession;
    std::shared_ptr<DatabaseConnection> otherConnection;
    std::exception_ptr failure;
    // Stopping is cooperative. The flag is looked at after the awaits, and the throw leads to the
    // shared clean-up below.
    const auto checkCancel = [&run] {
        if (run->cancelled) {
            throw Cancelled{};
        }
    };
    // Without this guard a stopped or overtaken run could put the phase back to reading.
    const auto progress = [&](const QString& text) {
        if (!run->cancelled && self->isLatest(*run)) {
            self->setPhase(Phase::reading(text));
        }
    };
    try {
        progress(QStringLiteral("Reading ") + self->thisName() + QStringLiteral("…"));
        thisConnection = co_await SnapshotConnection::open(self->m_session);
        checkCancel();
        if (target.kind == Target::Kind::snapshot) {
            const QString fileName = QFileInfo(target.file).fileName();
            progress(QStringLiteral("Reading ") + fileName + QStringLiteral("…"));
            // Read off the main thread: a big file on a slow disk must not stall the window.
            const QString path = target.file;
            // Exceptions don't cross QtConcurrent's threads intact, so the failure comes back
            // as a value.
            QFuture<SnapshotRead> reading = QtConcurrent::run(readSnapshot, path);
            SnapshotRead read = co_await reading;
            SchemaSnapshot other = readOrFail(std::move(read));
            checkCancel();
            QStringList names;
            if (schema) {
                names = {*schema};
            } else {
                // With no schema chosen both sides' names count, so a schema that exists on one
                // side only is still on the list.
                names = mergedNames(co_await SchemaSnapshot::schemaNames(thisConnection),
                                    other.schemas.keys());
            }
            checkCancel();
            progress(QStringLiteral("Reading ") + self->thisName() + QStringLiteral("…"));
            SchemaSnapshot thisSide = co_await SchemaSnapshot::take(thisConnection, names);
            // Stored before the cancel check: a reading that finished just as the run was stopped
            // is still kept, unless a newer run has begun.
            if (self->isLatest(*run)) {
                self->setThisSnapshot(thisSide);
            }
            checkCancel();
            self->finish(run, std::move(thisSide), std::move(other), otherName, reversed);
        } else {
            progress(QStringLiteral("Connecting to ") + otherName + QStringLiteral("…"));
            // otherSession is filled through the pointer before the connect begins, so the
            // clean-up can disconnect it even when this call throws.
            OtherSide side = co_await self->openOtherSide(target, otherName, &otherSession, run);
            otherConnection = side.connection;
            checkCancel();
            QStringList names;
            if (schema) {
                names = {*schema};
            } else {
                QStringList here = co_await SchemaSnapshot::schemaNames(thisConnection);
                checkCancel();
                names = mergedNames(here, co_await SchemaSnapshot::schemaNames(otherConnection));
            }
            checkCancel();
            progress(QStringLiteral("Reading ") + self->thisName() + QStringLiteral("…"));
            SchemaSnapshot thisSide = co_await SchemaSnapshot::take(thisConnection, names);
            if (self->isLatest(*run)) {
                self->setThisSnapshot(thisSide);
            }
            checkCancel();
            progress(QStringLiteral("Reading ") + otherName + QStringLiteral("…"));
            SchemaSnapshot other = co_await SchemaSnapshot::take(otherConnection, names);
            // The other side is let go before the result is shown. Exchanging with null keeps the
            // clean-up below from closing it a second time.
            co_await closeQuietly(std::exchange(otherConnection, nullptr));
            std::exchange(otherSession, nullptr)->disconnect();
            checkCancel();
            self->finish(run, std::move(thisSide), std::move(other), otherName, reversed);
        }
    } catch (...) {
        // Kept for later because a catch block can't co_await, and the closing below has to.
        failure = std::current_exception();
    }
    // Whatever happened, what the run opened is closed before it ends.
    co_await closeQuietly(std::exchange(otherConnection, nullptr));
    if (otherSession) {
        otherSession->disconnect();
        otherSession.reset();
    }
    run->otherSession.reset();
    co_await closeQuietly(std::exchange(thisConnection, nullptr));
    // Decides what the ending looks like. A Cancelled gives idle; another error after a stop, such
    // as a connect broken off by it, changes no phase; an error nobody caused by stopping gives
    // failed with its message.
    if (failure && self->isLatest(*run)) {
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (...) {
        }
        if (cancelled) {
            self->setPhase(Phase::idle());
        } else if (!run->cancelled) {
            self->setPhase(Phase::failed(PGError::from(failure).message));
        }
    }
    // A newer run may already have taken this place, and its entry must stay.
    if (self->m_task == run) {
        self->m_task.reset();
    }
    // Counted down before the signal, so a listener that asks isRunning() no longer finds this run
    // in it.
    --self->m_running;
    emit self->runEnded();
}

// The flag is set before the disconnect: a run woken by its broken connect must already find
// itself cancelled. A second call finds no session left and just sets the flag again.
void SchemaCompareModel::cancelRun(const std::shared_ptr<Run>& run) {
    run->cancelled = true;
    if (std::shared_ptr<DatabaseSession> other = std::exchange(run->otherSession, nullptr)) {
        other->disconnect();
    }
}

QCoro::Task<SchemaCompareModel::OtherSide>
SchemaCompareModel::openOtherSide(Target target, QString otherName,
                                  std::shared_ptr<DatabaseSession>* made,
                                  std::shared_ptr<Run> run) {
    QUuid profileID;
    if (target.kind == Target::Kind::database) {
        profileID =
            m_app ? m_app->databaseProfile(m_session->profile().id, target.database) : QUuid();
    } else {
        profileID = target.connection;
    }
    // A side of the window's session: its SSH questions show in this window.
    auto session = m_app ? m_app->makeSession(profileID, m_session) : nullptr;
    if (!session) {
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("“") + otherName +
                          QStringLiteral("” asks for its password each time: open it once, then "
                                         "compare again."));
    }
    *made = session;
    // A stop before this point found no session to disconnect, so the connect must not begin.
    if (run->cancelled) {
        throw Cancelled{};
    }
    run->otherSession = session;
    co_await session->connect();
    if (run->cancelled) {
        throw Cancelled{}; // the stop disconnected it, ending its connect
    }
    // A connect that returns has not necessarily succeeded; the session's state tells. Its own
    // error is passed on, or "Not connected" when it has none.
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        const PGError error = session->state().error.value_or(
            PGError(PGError::Kind::connectionFailed, QStringLiteral("Not connected")));
        throw error;
    }
    auto connection = co_await SnapshotConnection::open(session);
    co_return OtherSide{session, connection};
}

void SchemaCompareModel::finish(const std::shared_ptr<Run>& run, SchemaSnapshot thisSide,
                                SchemaSnapshot other, QString otherName, bool reversed) {
    if (run->cancelled || !isLatest(*run)) {
        return;
    }
    // The first argument is the side to match, the second the side the migration changes. Not
    // reversed, the other side changes to match this one.
    QList<SchemaDifference> differences =
        reversed ? SchemaDiff::compare(other, thisSide) : SchemaDiff::compare(thisSide, other);
    QSet<QString> included;
    for (const auto& d : differences) {
        // Differences that lose data start unticked: of 5 with 2 such, 3 are included.
        if (d.risk != SchemaDifference::Risk::dataLoss) {
            included.insert(d.id);
        }
    }
    std::optional<QString> selection;
    if (!differences.isEmpty()) {
        selection = differences.first().id;
    }
    // The phase comes last because the view rebuilds its body on that signal and reads the names,
    // differences and selection set here.
    setOtherSnapshot(std::move(other));
    setOtherName(std::move(otherName));
    setDifferences(std::move(differences));
    setIncludedSet(std::move(included));
    setSelection(std::move(selection));
    setPhase(Phase::compared());
}

} // namespace velto
