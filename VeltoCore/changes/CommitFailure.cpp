#include "VeltoCore/changes/CommitFailure.h"

#include <utility>

namespace velto {

CommitFailure CommitFailure::conflict(ChangeStatement statement, int64_t affectedRows) {
    CommitFailure failure;
    failure.kind = Kind::conflict;
    failure.statement = std::move(statement);
    failure.affectedRows = affectedRows;
    failure.m_what = failure.message().toUtf8();
    return failure;
}

CommitFailure CommitFailure::server(ChangeStatement statement, PGError error) {
    CommitFailure failure;
    failure.kind = Kind::server;
    failure.statement = std::move(statement);
    failure.error = std::move(error);
    failure.m_what = failure.message().toUtf8();
    return failure;
}

CommitFailure CommitFailure::transaction(PGError error) {
    CommitFailure failure;
    failure.kind = Kind::transaction;
    failure.error = std::move(error);
    failure.m_what = failure.message().toUtf8();
    return failure;
}

CommitFailure CommitFailure::outcomeUnknown(PGError error) {
    CommitFailure failure;
    failure.kind = Kind::outcomeUnknown;
    failure.error = std::move(error);
    failure.m_what = failure.message().toUtf8();
    return failure;
}

QString CommitFailure::conflictDetail() const {
    if (kind != Kind::conflict) {
        return error.description();
    }
    if (affectedRows == 0) {
        return QStringLiteral(
            "The row was changed or deleted by someone else since it was loaded.");
    }
    return QStringLiteral("The change matched ") + QString::number(affectedRows) +
           QStringLiteral(" rows instead of 1.");
}

QString CommitFailure::message() const {
    if (kind == Kind::conflict) {
        return conflictDetail() + QStringLiteral(" Nothing was saved.");
    }
    if (kind == Kind::outcomeUnknown) {
        return QString::fromUtf8("The connection was lost while committing, so these changes may "
                                 "have been saved. Velto reads the rows back once it has "
                                 "reconnected.");
    }
    return error.description();
}

} // namespace velto
