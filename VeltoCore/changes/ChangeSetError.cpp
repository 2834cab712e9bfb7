/*
 * Makes the errors that stop statements from being written, and their user-facing text. Each
 * factory fills the fields through `made` and then stores the description as UTF-8, because what()
 * is noexcept and returns a pointer into bytes that must live as long as the error. A field
 * changed afterwards would not reach what().
 */
#include "VeltoCore/changes/ChangeSetError.h"

#include <QHashFunctions>

#include <utility>

namespace velto {

namespace {

ChangeSetError made(ChangeSetError::Kind kind, QString column, QString reason) {
    ChangeSetError error;
    error.kind = kind;
    error.column = std::move(column);
    error.reason = std::move(reason);
    return error;
}

} // namespace

ChangeSetError ChangeSetError::noRowIdentity() {
    ChangeSetError error = made(Kind::noRowIdentity, {}, {});
    error.m_what = error.description().toUtf8();
    return error;
}

ChangeSetError ChangeSetError::missingKey(QString column) {
    ChangeSetError error = made(Kind::missingKey, std::move(column), {});
    error.m_what = error.description().toUtf8();
    return error;
}

ChangeSetError ChangeSetError::notWritable(QString column) {
    ChangeSetError error = made(Kind::notWritable, std::move(column), {});
    error.m_what = error.description().toUtf8();
    return error;
}

ChangeSetError ChangeSetError::invalidValue(QString column, QString reason) {
    ChangeSetError error = made(Kind::invalidValue, std::move(column), std::move(reason));
    error.m_what = error.description().toUtf8();
    return error;
}

QString ChangeSetError::description() const {
    switch (kind) {
    case Kind::noRowIdentity:
        return QStringLiteral("This table has no primary key or NOT NULL unique key, so rows "
                              "can’t be identified safely.");
    case Kind::missingKey:
        return QStringLiteral("The key column “") + column +
               QStringLiteral("” is NULL for this row.");
    case Kind::notWritable:
        return QStringLiteral("“") + column + QStringLiteral("” is generated and can’t be edited.");
    case Kind::invalidValue:
        // The reason is set into the middle of a sentence, so it needs no capital or full stop:
        // column "ttl" with the reason "must be a number" reads “ttl” must be a number.
        return QStringLiteral("“") + column + QStringLiteral("” ") + reason + QStringLiteral(".");
    }
    return {};
}

size_t qHash(const ChangeSetError& error, size_t seed) {
    // m_what is left out, as in operator==, so errors that compare equal hash the same.
    return qHashMulti(seed, static_cast<int>(error.kind), error.column, error.reason);
}

} // namespace velto
