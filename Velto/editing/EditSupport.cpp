// The pieces the table browser and editable query results share.

#include "Velto/editing/EditSupport.h"

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/changes/PendingEditsModel.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QPointer>

#include <deque>
#include <unordered_map>

namespace velto::EditSupport {

QString readOnlyText() {
    return QString::fromUtf8(
        "This connection is read-only. Unlock it in the toolbar to make changes.");
}

QString savingText() {
    return QString::fromUtf8("Saving changes…");
}

QString generatedColumnText(const QString& name) {
    return QString::fromUtf8("“") + name +
           QString::fromUtf8("” is a generated column and can’t be edited.");
}

QString identityAlwaysText(const QString& name) {
    return QString::fromUtf8("“") + name +
           QString::fromUtf8("” is an identity column (GENERATED ALWAYS) and can’t be edited.");
}

QString markedForDeletionText() {
    return QString::fromUtf8("This row is marked for deletion. Undo the deletion to edit it.");
}

QString notNullText(const QString& name) {
    return QString::fromUtf8("“") + name + QString::fromUtf8("” can’t be NULL.");
}

QString needsValueText(const QString& name, SQLDialect dialect) {
    const QString head = QString::fromUtf8("“") + name + QString::fromUtf8("” needs a value: ");
    switch (dialect) {
    case SQLDialect::redis:
        return head + QString::fromUtf8("every Redis key has one.");
    case SQLDialect::mongodb:
        return head + QString::fromUtf8("every document of the collection has one.");
    default:
        return head + QString::fromUtf8("it’s NOT NULL and has no default.");
    }
}

QString counted(int64_t n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? one : many);
}

std::optional<QList<GridChoice>> valueChoices(const CatalogColumn& column, const Catalog* catalog) {
    QList<GridChoice> choices;
    if (column.typeCategory == u'B') {
        choices.append({QStringLiteral("true"), QStringLiteral("t"), false});
        choices.append({QStringLiteral("false"), QStringLiteral("f"), false});
    } else if (column.typeCategory == u'E') {
        if (!catalog) {
            return std::nullopt;
        }
        for (const CatalogType& type : catalog->types) {
            if (type.oid == column.typeOID) {
                for (const QString& label : type.enumLabels) {
                    choices.append({label, label, false});
                }
                break;
            }
        }
        if (choices.isEmpty()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!column.isNotNull) {
        choices.append({QStringLiteral("NULL"), std::nullopt, false});
    }
    return choices;
}

namespace {

// A paste of a thousand cells asks a thousand checks at once. Their answers would come back
// together and be handled in one long turn of the main thread; a few at a time per session
// keep each turn short, and the session's one metadata connection runs them in turn anyway.
constexpr int kChecksInFlight = 8;

struct PendingCheck {
    QPointer<QObject> owner;
    QString text;
    QString typeName;
    std::function<void(std::optional<QString>)> done;
};

struct CheckQueue {
    std::shared_ptr<DatabaseSession> session; ///< held while its checks run or wait
    int running = 0;
    bool starting = false;
    std::deque<PendingCheck> waiting;
};

// Main thread only. Node-based, so a queue stays put while checks of other sessions start.
std::unordered_map<const DatabaseSession*, CheckQueue>& checkQueues() {
    static std::unordered_map<const DatabaseSession*, CheckQueue> queues;
    return queues;
}

void startChecks(const DatabaseSession* key);

// Parameters, not captures: the coroutine outlives the call that starts it.
QCoro::Task<void> runCheck(std::shared_ptr<DatabaseSession> session, PendingCheck check) {
    std::optional<QString> message;
    if (check.owner) {
        try {
            auto asking = session->validateValue(check.text, check.typeName);
            message = co_await asking;
        } catch (...) {
            message.reset(); // unknown, as a check that cannot run
        }
    }
    if (check.owner) {
        check.done(message);
    }
    --checkQueues()[session.get()].running;
    startChecks(session.get());
}

void startChecks(const DatabaseSession* key) {
    CheckQueue& queue = checkQueues()[key];
    // A check that answers at once ends inside runCheck: the loop below starts the next one
    // rather than a call nested in it, so a long queue never deepens the stack.
    if (queue.starting) {
        return;
    }
    queue.starting = true;
    while (queue.running < kChecksInFlight && !queue.waiting.empty()) {
        PendingCheck check = std::move(queue.waiting.front());
        queue.waiting.pop_front();
        ++queue.running;
        runCheck(queue.session, std::move(check));
    }
    queue.starting = false;
    if (queue.running == 0 && queue.waiting.empty()) {
        checkQueues().erase(key);
    }
}

} // namespace

void checkValue(QObject* owner, std::shared_ptr<DatabaseSession> session, QString text,
                QString typeName, std::function<void(std::optional<QString>)> done) {
    if (!session) {
        if (owner) {
            done(std::nullopt); // nobody to ask: unknown
        }
        return;
    }
    const DatabaseSession* key = session.get();
    CheckQueue& queue = checkQueues()[key];
    queue.session = std::move(session);
    queue.waiting.push_back(
        {QPointer<QObject>(owner), std::move(text), std::move(typeName), std::move(done)});
    startChecks(key);
}

QCoro::Task<std::optional<CommitFailure>> commitOnPrimary(std::shared_ptr<DatabaseSession> session,
                                                          QList<ChangeStatement> statements,
                                                          CommitFraming framing) {
    std::optional<CommitFailure> failure;
    try {
        auto executing = session->executeOnPrimary(std::move(statements), framing);
        co_await executing;
    } catch (const CommitFailure& thrown) {
        // Nothing else comes: the committer converted every failure already.
        failure = thrown;
    }
    co_return failure;
}

std::optional<ChangeStatement::Origin> failingOrigin(const CommitFailure& failure) {
    if ((failure.kind == CommitFailure::Kind::conflict ||
         failure.kind == CommitFailure::Kind::server) &&
        failure.statement) {
        return failure.statement->origin;
    }
    return std::nullopt;
}

bool savesEachStatement(DatabaseEngine engine) {
    return engine == DatabaseEngine::mongodb || engine == DatabaseEngine::redis;
}

DatabaseEngine engineOf(const DatabaseSession* session) {
    return session ? session->profile().engine() : DatabaseEngine(DatabaseEngine::postgres);
}

CommitFraming transactionIndicatorOf(const DatabaseSession* session) {
    return session ? session->transactionIndicator() : CommitFraming::transaction;
}

bool isInTransaction(const DatabaseSession* session) {
    return session && session->isInTransaction();
}

void forwardSessionFacts(DatabaseSession* session, PendingEditsModel* editor) {
    if (!session) {
        return;
    }
    for (auto signal : {&DatabaseSession::transactionStatusChanged,
                        &DatabaseSession::manualCommitChanged, &DatabaseSession::profileChanged}) {
        QObject::connect(session, signal, editor, &PendingEditsModel::pendingEditsChanged);
    }
}

} // namespace velto::EditSupport
