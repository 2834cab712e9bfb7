// The pieces the table browser and editable query results share.

#include "Velto/editing/EditSupport.h"

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/changes/PendingEditsModel.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QPointer>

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

// Parameters, not captures: the coroutine outlives the call that starts it.
QCoro::Task<void> runCheck(QPointer<QObject> owner, std::shared_ptr<DatabaseSession> session,
                           QString text, QString typeName,
                           std::function<void(std::optional<QString>)> done) {
    auto asking = session->validateValue(text, typeName);
    std::optional<QString> message = co_await asking;
    if (owner) {
        done(message);
    }
}

} // namespace

void checkValue(QObject* owner, std::shared_ptr<DatabaseSession> session, QString text,
                QString typeName, std::function<void(std::optional<QString>)> done) {
    runCheck(QPointer<QObject>(owner), std::move(session), std::move(text), std::move(typeName),
             std::move(done));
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
