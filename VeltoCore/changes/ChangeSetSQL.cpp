/*
 * Turns a change set into parameterized SQL for one table, and into a query that tells afterwards
 * which changes are in it. `statements` writes deletions, then updates, then insertions, each
 * through its own Builder, which collects the parameters while the text is put together.
 * `readBack` uses a single Builder for one SELECT with a column per change. Redis and MongoDB
 * tables branch off to their own builders at the start and have no read-back here. A row that
 * can't be singled out or a column that can't be written throws ChangeSetError, so the caller gets
 * no partial list.
 */
#include "VeltoCore/changes/ChangeSetSQL.h"

#include "ClientCore/HexDigit.h"
#include "ClientCore/PGError.h"
#include "ClientCore/TypeOID.h"
#include "sql/SQLQuote.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace velto {

namespace {

constexpr OID booleanOID = TypeOID::boolean;
constexpr OID binaryOID = TypeOID::bytea;

// "\x" and an even number of hexadecimal digits in all.
bool isBinaryText(const QString& text) {
    // "\x" by itself passes, as an empty binary value. "\x0aff" passes too, while "\x0af" fails
    // for its odd length.
    if (!text.startsWith(QStringLiteral("\\x")) || text.size() % 2 != 0) {
        return false;
    }
    return std::all_of(text.cbegin() + 2, text.cend(),
                       [](QChar c) { return isHexDigit(c.unicode()); });
}

// An optional sign and decimal digits only, within 64 bits.
bool isInteger(const QString& text) {
    // A sign by itself is refused, because the text is then no longer than its sign.
    const qsizetype digits = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (text.size() == digits || !std::all_of(text.cbegin() + digits, text.cend(),
                                              [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return false;
    }
    bool ok = false;
    // Only `ok` matters here: digits beyond 64 bits, such as 9223372036854775808, fail although
    // every character is a digit.
    text.toLongLong(&ok, 10);
    return ok;
}

// The whole text is a finite floating-point number, read the same in every locale.
// Hexadecimal forms are left out (SQLite reads "0x…" as 0 when it casts to REAL).
bool isFiniteReal(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const char* const end = begin + bytes.size();
    // std::from_chars takes a minus but no plus, so the plus is skipped by hand. The second test
    // then refuses "+-5", which would otherwise be read as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && (*begin == '+' || *begin == '-')) {
            return false;
        }
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Reading must reach the end of the text: "0x10" stops after the 0 and fails. "1e999" fails as
    // out of range, and "inf" and "nan" are parsed but aren't finite.
    return begin != end && error == std::errc() && stop == end && std::isfinite(value);
}

bool isTruthWord(const QString& text) {
    static const QStringList words = {QStringLiteral("t"), QStringLiteral("true"),
                                      QStringLiteral("1"), QStringLiteral("yes"),
                                      QStringLiteral("y"), QStringLiteral("on")};
    return words.contains(text.toLower());
}

bool isTextType(OID oid) {
    return oid == TypeOID::text || oid == TypeOID::json || oid == TypeOID::xml ||
           oid == TypeOID::bpchar || oid == TypeOID::varchar;
}

// One statement's text pieces and its parameters, numbered in the order bound.
class Builder {
public:
    // Keeps a reference, so the ChangeSetSQL must outlive the builder.
    explicit Builder(const ChangeSetSQL& sql) : m_sql(sql) {}

    QString bind(const QString& text) {
        // The placeholder's number is the list's size after appending: the first text gives $1,
        // the second $2. Each call adds a parameter, so it must be made only for text that ends up
        // in the statement.
        m_parameters.append(text);
        return QStringLiteral("$") + QString::number(m_parameters.size());
    }
    QString quoted(const QString& name) const { return SQLQuote::identifier(name, m_sql.dialect); }
    // Moves the list out, so it's called last, once the text is complete.
    QList<std::optional<QString>> takeParameters() { return std::move(m_parameters); }

    // What SET and VALUES write for a cell.
    QString value(const QString& name, const EditValue& edit) {
        const SQLDialect dialect = m_sql.dialect;
        switch (edit.kind) {
        case EditValue::Kind::null:
            return QStringLiteral("NULL");
        case EditValue::Kind::defaultValue:
            // SQLite has no DEFAULT keyword in SET or in a VALUES list, so the column's default
            // expression is written out in parentheses. A column without one defaults to NULL.
            if (dialect == SQLDialect::sqlite) {
                const std::optional<CatalogColumn> column = m_sql.column(name);
                if (column && column->defaultExpression) {
                    return u'(' + *column->defaultExpression + u')';
                }
                return QStringLiteral("NULL");
            }
            return QStringLiteral("DEFAULT");
        case EditValue::Kind::text:
            break;
        }
        const QString& text = edit.text;
        if (dialect == SQLDialect::postgres) {
            return bind(text);
        }
        const std::optional<CatalogColumn> column = m_sql.column(name);
        // Text that isn't well-formed hex falls through and is bound as it stands.
        if (column && column->typeOID == binaryOID && isBinaryText(text)) {
            const QString hex = text.mid(2);
            switch (dialect) {
            case SQLDialect::mssql:
                // Style 2 reads hex digits without a 0x prefix, which is why the "\x" was cut off:
                // "\x0aff" is bound as "0aff".
                return QStringLiteral("CONVERT(varbinary(max), ") + bind(hex) +
                       QStringLiteral(", 2)");
            case SQLDialect::mysql:
                return QStringLiteral("UNHEX(") + bind(hex) + u')';
            case SQLDialect::sqlite:
                // A blob literal, not unhex(): SQLite has that only from 3.41, so the text the
                // review shows would not run elsewhere. The digits are checked above.
                return QStringLiteral("X'") + hex + u'\'';
            default:
                break;
            }
        }
        if (column && dialect == SQLDialect::sqlite && column->typeName == QStringLiteral("any")) {
            // Integers are tried first, so "12" is stored as 12 and not 12.0. "1.5" becomes a
            // REAL, as does a whole number too large for 64 bits, and "abc" is bound as text.
            if (isInteger(text)) {
                return QStringLiteral("CAST(") + bind(text) + QStringLiteral(" AS INTEGER)");
            }
            if (isFiniteReal(text)) {
                return QStringLiteral("CAST(") + bind(text) + QStringLiteral(" AS REAL)");
            }
        }
        if (column && dialect == SQLDialect::mssql && column->typeOID == booleanOID) {
            // Written as a literal, with no parameter. Whatever isn't one of the truth words
            // becomes 0.
            return isTruthWord(text) ? QStringLiteral("1") : QStringLiteral("0");
        }
        if (column && dialect == SQLDialect::mysql &&
            column->typeName.toLower().startsWith(QStringLiteral("bit"))) {
            // MySQL stores a string given to a BIT column by its bytes, so "5" would arrive as the
            // character's code, 53. The cast makes it the number 5.
            return QStringLiteral("CAST(") + bind(text) + QStringLiteral(" AS UNSIGNED)");
        }
        return bind(text);
    }

    // The column still holds what was loaded.
    QString matches(const QString& name, const std::optional<QString>& loaded) {
        const QString q = quoted(name);
        const SQLDialect dialect = m_sql.dialect;
        // Postgres gets num_nulls because its IS NULL is also true for a composite value whose
        // fields are all NULL; num_nulls looks only at the value itself.
        const bool plainNull = dialect == SQLDialect::sqlite || dialect == SQLDialect::mysql ||
                               dialect == SQLDialect::mssql;
        if (!loaded) {
            return plainNull ? q + QStringLiteral(" IS NULL")
                             : QStringLiteral("num_nulls(") + q + QStringLiteral(") = 1");
        }
        const QString& text = *loaded;
        const std::optional<CatalogColumn> column = m_sql.column(name);
        switch (dialect) {
        case SQLDialect::sqlite:
            // SQLite types each value and not the column, so the text form is chosen per row. A
            // blob of the bytes 0A FF is compared as "\x0aff", and other values by their text. A
            // value that has become NULL gives NULL, which doesn't match.
            return QStringLiteral("(CASE typeof(") + q +
                   QStringLiteral(") WHEN 'null' THEN NULL WHEN 'blob' THEN '\\x' || lower(hex(") +
                   q + QStringLiteral(")) ELSE CAST(") + q + QStringLiteral(" AS TEXT) END) = ") +
                   bind(text);
        case SQLDialect::mysql:
            if (column && column->typeOID == binaryOID && text.startsWith(QStringLiteral("\\x"))) {
                // Both sides are put in lower case, so a loaded "\x0AFF" is bound as "0aff" and
                // still equals the column's hex.
                return QStringLiteral("LOWER(HEX(") + q + QStringLiteral(")) = ") +
                       bind(text.mid(2).toLower());
            }
            if (column && column->typeName.toLower().startsWith(QStringLiteral("bit"))) {
                return QStringLiteral("CAST(") + q + QStringLiteral(" AS UNSIGNED) = ") +
                       bind(text);
            }
            // Comparing as BINARY goes byte by byte, so a column's collation can't make "Anna"
            // equal "anna".
            return QStringLiteral("CAST(CAST(") + q +
                   QStringLiteral(" AS CHAR) AS BINARY) = CAST(") + bind(text) +
                   QStringLiteral(" AS BINARY)");
        case SQLDialect::mssql:
            if (column && column->typeOID == booleanOID) {
                return q + QStringLiteral(" = ") +
                       (isTruthWord(text) ? QStringLiteral("1") : QStringLiteral("0"));
            }
            if (column && column->typeOID == binaryOID) {
                // The digits are accepted with or without the prefix, and style 2 then reads them
                // as bare hex.
                const QString hex = text.startsWith(QStringLiteral("\\x")) ? text.mid(2) : text;
                return QStringLiteral("CAST(") + q +
                       QStringLiteral(" AS varbinary(max)) = CONVERT(varbinary(max), ") +
                       bind(hex) + QStringLiteral(", 2)");
            }
            if (column && isTextType(column->typeOID)) {
                // The dot keeps trailing blanks significant; the binary collation keeps
                // case and accents.
                return QStringLiteral("CONCAT(CAST(") + q +
                       QStringLiteral(" AS nvarchar(max)), N'.') COLLATE Latin1_General_100_BIN2 "
                                      "= CONCAT(") +
                       bind(text) + QStringLiteral(", N'.')");
            }
            // Other types, numbers and dates among them, are compared by the server after its own
            // conversion of the parameter.
            return q + QStringLiteral(" = ") + bind(text);
        default:
            // concat gives the text form of a value of any type, including json, which has no
            // equality operator. It turns NULL into an empty text, so the num_nulls test is needed
            // to keep a NULL from matching a loaded empty text.
            return QStringLiteral("(num_nulls(") + q + QStringLiteral(") = 0 AND concat(") + q +
                   QStringLiteral(") = ") + bind(text) + u')';
        }
    }

    // The identity's conditions; throws for a row that can't be singled out.
    QStringList keyConditions(const LoadedValues& loaded) {
        QStringList conditions;
        if (m_sql.identity.isEmpty()) {
            // Returns no conditions at all: the caller must add wholeRowConditions, and
            // whereClause throws if there are still none.
            if (unlimitedWithoutKey()) {
                return conditions;
            }
            throw ChangeSetError::noRowIdentity();
        }
        for (const CatalogColumn& key : m_sql.identity) {
            const auto value = loaded.constFind(key.name);
            // A comparison with NULL is never true, so such a statement would match no row.
            // Throwing names the column instead.
            if (value == loaded.cend() || !value->has_value()) {
                throw ChangeSetError::missingKey(key.name);
            }
            conditions.append(quoted(key.name) + QStringLiteral(" = ") + bind(**value));
        }
        return conditions;
    }

    // Every loaded column outside the identity, in catalog order.
    QStringList wholeRowConditions(const LoadedValues& loaded) {
        QStringList conditions;
        for (const CatalogColumn& column : m_sql.columns) {
            // The key columns are left out because keyConditions has them already.
            if (isIdentityName(column.name)) {
                continue;
            }
            const auto value = loaded.constFind(column.name);
            // A column that wasn't loaded is passed over, as nothing is known about its value; one
            // loaded as NULL does get a condition.
            if (value != loaded.cend()) {
                conditions.append(matches(column.name, *value));
            }
        }
        return conditions;
    }

    bool isIdentityName(const QString& name) const {
        return std::any_of(m_sql.identity.cbegin(), m_sql.identity.cend(),
                           [&](const CatalogColumn& key) { return key.name == name; });
    }
    // MySQL and SQL Server may match a keyless row by its values, limited to one row.
    bool unlimitedWithoutKey() const {
        return m_sql.matchesWholeRow &&
               (m_sql.dialect == SQLDialect::mysql || m_sql.dialect == SQLDialect::mssql);
    }
    QString top() const {
        // Two rows with the same values both match a keyless WHERE; the limit makes the statement
        // touch one of them. SQL Server takes it after the verb and MySQL at the end, so a
        // statement can carry both calls and at most one gives any text.
        return m_sql.identity.isEmpty() && m_sql.matchesWholeRow &&
                       m_sql.dialect == SQLDialect::mssql
                   ? QStringLiteral(" TOP (1)")
                   : QString();
    }
    QString limit() const {
        return m_sql.identity.isEmpty() && m_sql.matchesWholeRow &&
                       m_sql.dialect == SQLDialect::mysql
                   ? QStringLiteral(" LIMIT 1")
                   : QString();
    }

private:
    const ChangeSetSQL& m_sql;
    QList<std::optional<QString>> m_parameters;
};

ChangeStatement made(ChangeStatement::Origin origin, QString text,
                     QList<std::optional<QString>> parameters) {
    return ChangeStatement{origin, BoundStatement{std::move(text), std::move(parameters)}, 1,
                           std::nullopt};
}

// A WHERE with nothing in it would be a syntax error at best; refuse it here instead.
QString whereClause(const QStringList& conditions) {
    // For a keyless MySQL row with nothing loaded, leaving the WHERE out would give DELETE FROM …
    // LIMIT 1, which takes whatever row comes first.
    if (conditions.isEmpty()) {
        throw ChangeSetError::noRowIdentity();
    }
    return QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

// A read-back column: whether a row matching `conditions` exists (1) or not (0), or the
// reverse when `gone` is asked.
QString existence(const QString& target, const QStringList& conditions, bool gone) {
    // With `gone` the two results swap, so 1 means in either case that the table looks the way the
    // change should have left it.
    return QStringLiteral("CASE WHEN EXISTS (SELECT 1 FROM ") + target + whereClause(conditions) +
           (gone ? QStringLiteral(") THEN 0 ELSE 1 END") : QStringLiteral(") THEN 1 ELSE 0 END"));
}

} // namespace

ChangeSetSQL ChangeSetSQL::fromIdentity(QString schema, QString table, QList<CatalogColumn> columns,
                                        const RowIdentity& identity, bool detectConflicts) {
    // Filled by position, so the arguments must follow the order in which the struct declares its
    // members; swapping the two bools would still compile.
    return ChangeSetSQL{std::move(schema),   std::move(table),
                        std::move(columns),  identity.columns,
                        detectConflicts,     identity.kind == RowIdentity::Kind::address,
                        SQLDialect::postgres};
}

ChangeSetSQL::InsertKeys ChangeSetSQL::insertKeysFor(SQLDialect dialect,
                                                     const std::optional<PGSessionInfo>& info) {
    switch (dialect) {
    case SQLDialect::postgres:
        return InsertKeys::returning;
    case SQLDialect::sqlite:
        // RETURNING exists only from this version on: 3034001 gives untold, 3035000 returning.
        // Without session info the version isn't known, so the clause isn't risked.
        return info && info->serverVersion >= 3035000 ? InsertKeys::returning : InsertKeys::untold;
    case SQLDialect::mysql:
        // MariaDB shares the dialect but has INSERT … RETURNING from this version on. MySQL
        // itself, an older MariaDB and a session without info use the insert id.
        return info && info->serverVersionString.contains(QLatin1String("MariaDB")) &&
                       info->serverVersion >= 100500
                   ? InsertKeys::returning
                   : InsertKeys::insertID;
    default:
        return InsertKeys::untold;
    }
}

std::optional<CatalogColumn> ChangeSetSQL::column(const QString& name) const {
    for (const CatalogColumn& candidate : columns) {
        // Names are compared exactly, case included.
        if (candidate.name == name) {
            return candidate;
        }
    }
    return std::nullopt;
}

QStringList ChangeSetSQL::sortedByPosition(const QStringList& names) const {
    QList<std::pair<qint16, QString>> positioned;
    positioned.reserve(names.size());
    for (const QString& name : names) {
        const std::optional<CatalogColumn> found = column(name);
        // The names come out of a map in alphabetical order; the catalog number puts them in table
        // order. With a, b and c at positions 3, 1 and 2 the result is b, c, a. An unknown name
        // gets 0 and goes first.
        positioned.append({found ? found->number : qint16(0), name});
    }
    std::stable_sort(positioned.begin(), positioned.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList sorted;
    sorted.reserve(positioned.size());
    for (const auto& [position, name] : positioned) {
        sorted.append(name);
    }
    return sorted;
}

QList<ChangeStatement> ChangeSetSQL::statements(const ChangeSet& changes,
                                                const LoadedRows& loaded) const {
    if (dialect == SQLDialect::redis) {
        return redisStatements(changes, loaded);
    }
    if (dialect == SQLDialect::mongodb) {
        return mongoStatements(changes, loaded);
    }
    const QString target = SQLQuote::qualifiedName(schema, table, dialect);
    QList<ChangeStatement> result;

    QList<ChangeSet::RowKey> deleted = changes.deletions.values();
    // A QSet has no fixed order, so sorting gives the same statements in the same order each time.
    // Since deletions come first, a unique value held by a deleted row is free for the updates and
    // insertions after it.
    std::sort(deleted.begin(), deleted.end());
    for (const ChangeSet::RowKey row : deleted) {
        const LoadedValues values = loaded(row);
        // A new builder for each statement, so its placeholders start again at $1.
        Builder builder(*this);
        QStringList conditions = builder.keyConditions(values);
        // A deletion checks every loaded column for conflicts, while an update further down checks
        // only the columns it writes, unless the whole row must match.
        if (detectConflicts || matchesWholeRow) {
            conditions += builder.wholeRowConditions(values);
        }
        const QString text = QStringLiteral("DELETE") + builder.top() + QStringLiteral(" FROM ") +
                             target + whereClause(conditions) + builder.limit();
        result.append(made(ChangeStatement::Origin::remove(row), text, builder.takeParameters()));
    }

    for (auto row = changes.updates.cbegin(); row != changes.updates.cend(); ++row) {
        if (changes.deletions.contains(row.key())) {
            continue;
        }
        Builder builder(*this);
        QStringList assignments;
        for (auto cell = row->cbegin(); cell != row->cend(); ++cell) {
            const std::optional<CatalogColumn> found = column(cell.key());
            // An edit of a generated column is an error here; in a new row the same column is
            // passed over without one.
            if (!found || !found->isWritable()) {
                throw ChangeSetError::notWritable(cell.key());
            }
            assignments.append(builder.quoted(cell.key()) + QStringLiteral(" = ") +
                               builder.value(cell.key(), cell.value()));
        }
        const LoadedValues values = loaded(row.key());
        // The key conditions use the loaded values, so a row whose key is being edited is still
        // found under its old key. SET has bound its values by now: one edited column gives SET …
        // = $1 and the key $2.
        QStringList conditions = builder.keyConditions(values);
        if (matchesWholeRow) {
            conditions += builder.wholeRowConditions(values);
        } else if (detectConflicts) {
            for (auto cell = row->cbegin(); cell != row->cend(); ++cell) {
                // An edited key column is already compared with its loaded value by keyConditions.
                if (!builder.isIdentityName(cell.key())) {
                    conditions.append(
                        builder.matches(cell.key(), values.value(cell.key(), std::nullopt)));
                }
            }
        }
        const QString text = QStringLiteral("UPDATE") + builder.top() + u' ' + target +
                             QStringLiteral(" SET ") + assignments.join(QStringLiteral(", ")) +
                             whereClause(conditions) + builder.limit();
        result.append(
            made(ChangeStatement::Origin::update(row.key()), text, builder.takeParameters()));
    }

    for (const ChangeSet::InsertedRow& row : changes.insertions) {
        QStringList names;
        for (auto cell = row.values.cbegin(); cell != row.values.cend(); ++cell) {
            const std::optional<CatalogColumn> found = column(cell.key());
            if (!found || !found->isWritable()) {
                continue;
            }
            // Leaving the column out of the list gives it its default as well. For Postgres it
            // stays and is written as DEFAULT.
            if (dialect != SQLDialect::postgres && cell.value().isDefault()) {
                continue;
            }
            names.append(cell.key());
        }
        names = sortedByPosition(names);
        Builder builder(*this);
        QString text = QStringLiteral("INSERT INTO ") + target;
        if (names.isEmpty()) {
            // An INSERT with no columns needs a form of its own, and MySQL doesn't know DEFAULT
            // VALUES.
            text += dialect == SQLDialect::mysql ? QStringLiteral(" () VALUES ()")
                                                 : QStringLiteral(" DEFAULT VALUES");
        } else {
            QStringList quotedNames;
            QStringList valueTexts;
            for (const QString& name : names) {
                quotedNames.append(builder.quoted(name));
                valueTexts.append(builder.value(name, row.values.value(name)));
            }
            text += QStringLiteral(" (") + quotedNames.join(QStringLiteral(", ")) +
                    QStringLiteral(") VALUES (") + valueTexts.join(QStringLiteral(", ")) + u')';
        }
        // The key columns the server fills: without a text of the user's they take what the
        // server makes (MySQL also makes one for NULL).
        QStringList serverMade;
        if (!matchesWholeRow) {
            for (const CatalogColumn& key : identity) {
                const std::optional<CatalogColumn> found = column(key.name);
                // A key column that can't be written counts as made by the server even if the user
                // gave a text for it, since the loop above left it out of the INSERT.
                if (!row.values.value(key.name).isText() || !found || !found->isWritable()) {
                    serverMade.append(key.name);
                }
            }
        }
        std::optional<QString> insertIDColumn;
        if (!serverMade.isEmpty() && insertKeys == InsertKeys::returning) {
            QStringList quotedKeys;
            // The whole key is asked for, not only the parts the server makes, so the returned row
            // identifies the new one by itself.
            for (const CatalogColumn& key : identity) {
                quotedKeys.append(builder.quoted(key.name));
            }
            text += QStringLiteral(" RETURNING ") + quotedKeys.join(QStringLiteral(", "));
        } else if (serverMade.size() == 1 && insertKeys == InsertKeys::insertID) {
            const std::optional<CatalogColumn> found = column(serverMade.first());
            if (found && found->identity) {
                insertIDColumn = serverMade.first();
            }
        }
        ChangeStatement statement =
            made(ChangeStatement::Origin::insert(row.id), text, builder.takeParameters());
        statement.insertIDColumn = insertIDColumn;
        result.append(std::move(statement));
    }
    return result;
}

std::optional<CommitReadBack>
ChangeSetSQL::readBack(const ChangeSet& changes, const LoadedRows& loaded,
                       const QMap<int64_t, LoadedValues>& returnedKeys) const {
    // The query looks rows up by key. Without one, an equal row could be a different one and would
    // prove nothing.
    if (matchesWholeRow || identity.isEmpty() || dialect == SQLDialect::mongodb ||
        dialect == SQLDialect::redis) {
        return std::nullopt;
    }
    const QString target = SQLQuote::qualifiedName(schema, table, dialect);
    // One builder for the whole SELECT, unlike in `statements`: the placeholder numbers run on
    // across all the changes.
    Builder builder(*this);
    QStringList columnsRead;
    CommitReadBack readBack;
    // The conditions of a row holding `values` (none: the change can't be decided); the
    // key columns must all be there as texts.
    const auto holding = [&](const QMap<QString, EditValue>& values,
                             const LoadedValues& keys) -> std::optional<QStringList> {
        for (auto cell = values.cbegin(); cell != values.cend(); ++cell) {
            if (cell->isDefault()) {
                return std::nullopt; // what DEFAULT gave is not known here
            }
        }
        // Every key value is found before anything is bound: a parameter bound for a change
        // left out would stand in the statement unused.
        QStringList keyTexts;
        for (const CatalogColumn& key : identity) {
            const auto edited = values.constFind(key.name);
            // A new key value replaces the loaded one, because a saved update leaves the row under
            // its new key: with id 4 edited to 9, the query looks for 9.
            if (edited != values.cend()) {
                // A key set to NULL can't be looked up with an equals sign, so the change is left
                // undecided.
                if (!edited->isText()) {
                    return std::nullopt;
                }
                keyTexts.append(edited->text);
                continue;
            }
            const auto value = keys.constFind(key.name);
            if (value == keys.cend() || !value->has_value()) {
                return std::nullopt;
            }
            keyTexts.append(**value);
        }
        QStringList conditions;
        for (qsizetype k = 0; k < identity.size(); ++k) {
            conditions.append(builder.quoted(identity[k].name) + QStringLiteral(" = ") +
                              builder.bind(keyTexts[k]));
        }
        for (auto cell = values.cbegin(); cell != values.cend(); ++cell) {
            // The other values are tested through `matches`, the same comparison conflict
            // detection uses, with no text standing for NULL.
            if (!builder.isIdentityName(cell.key())) {
                conditions.append(
                    builder.matches(cell.key(), cell->isText() ? std::optional<QString>(cell->text)
                                                               : std::optional<QString>()));
            }
        }
        return conditions;
    };
    const auto ask = [&](ChangeStatement::Origin origin, const QStringList& conditions, bool gone) {
        // The column and its origin are appended together, so result column i belongs to
        // origins[i].
        columnsRead.append(existence(target, conditions, gone));
        readBack.origins.append(origin);
    };

    QList<ChangeSet::RowKey> deleted = changes.deletions.values();
    std::sort(deleted.begin(), deleted.end());
    for (const ChangeSet::RowKey row : deleted) {
        // The limit counts the changes asked about, over all three loops. Changes past it are left
        // out and so stay undecided.
        if (readBack.origins.size() == CommitReadBack::maxChanges) {
            break;
        }
        // A deletion passes no values, so the key alone is tested: if any row still has it, the
        // column reads 0.
        if (const auto conditions = holding({}, loaded(row))) {
            ask(ChangeStatement::Origin::remove(row), *conditions, true);
        }
    }
    for (auto row = changes.updates.cbegin(); row != changes.updates.cend(); ++row) {
        if (readBack.origins.size() == CommitReadBack::maxChanges) {
            break;
        }
        if (changes.deletions.contains(row.key())) {
            continue;
        }
        // Takes the edited cells as the values to look for; the loaded row supplies only the key
        // columns that weren't edited.
        if (const auto conditions = holding(*row, loaded(row.key()))) {
            ask(ChangeStatement::Origin::update(row.key()), *conditions, false);
        }
    }
    for (const ChangeSet::InsertedRow& row : changes.insertions) {
        if (readBack.origins.size() == CommitReadBack::maxChanges) {
            break;
        }
        // A key the server told finds the row, in the form it stored; else only a key
        // the user gave does.
        const LoadedValues returned = returnedKeys.value(row.id);
        ChangeSet::RowEdits written;
        for (auto cell = row.values.cbegin(); cell != row.values.cend(); ++cell) {
            const std::optional<CatalogColumn> found = column(cell.key());
            // Cells the INSERT didn't write, or wrote as DEFAULT, are dropped, as the value the
            // server gave them is unknown. A typed key gives way to the returned one, whose stored
            // form may differ from the text.
            if (found && found->isWritable() && !cell->isDefault() &&
                !(returned.contains(cell.key()) && builder.isIdentityName(cell.key()))) {
                written.insert(cell.key(), cell.value());
            }
        }
        // If the server made the key and didn't return it, `holding` gives nothing and the
        // insertion is left out.
        if (const auto conditions = holding(written, returned)) {
            ask(ChangeStatement::Origin::insert(row.id), *conditions, false);
        }
    }
    // With no change to decide, the SELECT would have no columns.
    if (readBack.origins.isEmpty()) {
        return std::nullopt;
    }
    readBack.statement =
        BoundStatement{QStringLiteral("SELECT ") + columnsRead.join(QStringLiteral(", ")),
                       builder.takeParameters()};
    return readBack;
}

} // namespace velto
