/*
 * Builds the failures a commit throws and the text they carry. Each factory sets the fields its
 * kind uses and then stores message() as UTF-8 in m_what, so that what() can return a pointer
 * without allocating. The two modifiers copy the failure, set one flag and render again, which
 * lets them be chained. A field that message() reads must therefore be set before rendering, or
 * what() keeps the old text.
 */
#include "VeltoCore/changes/CommitFailure.h"

#include <utility>

namespace velto {

CommitFailure CommitFailure::conflict(ChangeStatement statement, int64_t affectedRows) {
    CommitFailure failure;
    failure.kind = Kind::conflict;
    failure.statement = std::move(statement);
    failure.affectedRows = affectedRows;
    // Rendered last because message() reads kind and affectedRows; before that it would describe a
    // default transaction failure.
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

// Copies everything, insertedKeys included; the flag alters the text of outcomeUnknown alone.
CommitFailure CommitFailure::readingBack() const {
    CommitFailure failure = *this;
    failure.readsBack = true;
    failure.m_what = failure.message().toUtf8();
    return failure;
}

CommitFailure CommitFailure::endingTransaction() const {
    CommitFailure failure = *this;
    failure.rolledBackTransaction = true;
    failure.m_what = failure.message().toUtf8();
    return failure;
}

QString CommitFailure::conflictDetail() const {
    if (kind != Kind::conflict) {
        return error.description();
    }
    // Zero means that no row matched the statement's conditions any more; a count of 3 gives "The
    // change matched 3 rows instead of 1."
    if (affectedRows == 0) {
        return QStringLiteral(
            "The row was changed or deleted by someone else since it was loaded.");
    }
    return QStringLiteral("The change matched ") + QString::number(affectedRows) +
           QStringLiteral(" rows instead of 1.");
}

QString CommitFailure::message() const {
    const QString ended =
        rolledBackTransaction
            ? QString::fromUtf8(" The open transaction was rolled back too, so its earlier work "
                                "is undone.")
            : QString();
    if (kind == Kind::conflict) {
        return conflictDetail() + QStringLiteral(" Nothing was saved.") + ended;
    }
    // Leaves out `ended`: with the outcome unknown, the text can't claim that anything was undone.
    if (kind == Kind::outcomeUnknown) {
        const QString lost = QString::fromUtf8(
            "The connection was lost while committing, so these changes may have been saved. ");
        return lost + (readsBack ? QString::fromUtf8("Velto reads the rows back once it has "
                                                     "reconnected.")
                                 : QString::fromUtf8("Check the rows once Velto has reconnected, "
                                                     "before committing them again."));
    }
    return error.description() + ended;
}

} // namespace velto
