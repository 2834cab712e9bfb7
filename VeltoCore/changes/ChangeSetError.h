#pragma once

// Why a change set's statements can't be written; `description()` is the text the user
// sees. Thrown by ChangeSetSQL::statements.

#include <QByteArray>
#include <QString>

#include <exception>

namespace velto {

struct ChangeSetError : std::exception {
    enum class Kind {
        noRowIdentity, ///< the table has no key to single out a row by
        missingKey,    ///< a key column is NULL (or not loaded) for the row
        notWritable,   ///< a generated (or identity `always`) column was edited
        invalidValue   ///< a value the MongoDB or Redis builder can't write, with its reason
    };

    Kind kind = Kind::noRowIdentity;
    QString column; ///< missingKey, notWritable, invalidValue
    QString reason; ///< invalidValue only

    static ChangeSetError noRowIdentity();
    static ChangeSetError missingKey(QString column);
    static ChangeSetError notWritable(QString column);
    static ChangeSetError invalidValue(QString column, QString reason);

    /// The user's text, for example "The key column “id” is NULL for this row."
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const ChangeSetError& other) const {
        return kind == other.kind && column == other.column && reason == other.reason;
    }

private:
    QByteArray m_what;
};

size_t qHash(const ChangeSetError& error, size_t seed = 0);

} // namespace velto
