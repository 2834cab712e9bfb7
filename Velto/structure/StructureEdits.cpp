// Edits of the draft, each one undoable step (the previous design, or of an edit of a few
// columns just those), their refusals, and the background check of a changed type.

#include "Velto/structure/StructureModel.h"

#include "VeltoUI/grid/GridEditing.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "sql/SQLQuote.h"

#include <QCoroTask>

#include <algorithm>

namespace velto {

namespace {

using Field = StructureModel::Field;

// For names shown in messages only. Text that goes into SQL is quoted with SQLQuote::identifier
// instead, which takes the dialect into account.
QString quotedName(const QString& name) {
    return QString::fromUtf8("“") + name + QString::fromUtf8("”");
}

QString trimmedInput(const QString& text) {
    return text.trimmed();
}

// Relies on name being the first and comment the last of the Field values in use: a field added
// outside that range would be refused by editableText and setCellText until these bounds change.
bool isFieldValid(int field) {
    return field >= int(Field::name) && field <= int(Field::comment);
}

/// The column list of a key constraint: between the first "(" and the first ")" after it.
struct KeyList {
    // Both are positions in the original definition text, so a caller can keep everything up to
    // and including "(" and from ")" on, and replace just the part between.
    qsizetype open = -1;
    qsizetype close = -1;
    QStringList pieces;
};

// Returns nothing when either bracket is missing. For PRIMARY KEY ("a", "b") open is 12, close is
// 21, and the pieces are "a" and "b" with their quotes still on, which is why callers compare them
// with a quoted identifier and not with the bare column name.
std::optional<KeyList> keyList(const QString& definition) {
    const qsizetype open = definition.indexOf(u'(');
    if (open < 0) {
        return std::nullopt;
    }
    const qsizetype close = definition.indexOf(u')', open + 1);
    if (close < 0) {
        return std::nullopt;
    }
    KeyList list{open, close, {}};
    for (const QString& piece : definition.mid(open + 1, close - open - 1).split(u',')) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && (piece[begin] == u' ' || piece[begin] == u'\t')) {
            ++begin;
        }
        while (end > begin && (piece[end - 1] == u' ' || piece[end - 1] == u'\t')) {
            --end;
        }
        // A piece of nothing but spaces or tabs is left out, so an empty list gives no pieces
        // rather than one empty piece.
        if (begin < end) {
            list.pieces.append(piece.mid(begin, end - begin));
        }
    }
    return list;
}

// Picks the constraints that have to follow the draft's column names: primary and unique keys
// added in this draft. A rename rewrites their text and removing a new column removes them, while
// loaded constraints and those of other kinds are left alone.
bool isNewKey(const ConstraintDesign& constraint) {
    return constraint.isNew() && (constraint.kind == ConstraintKind::primaryKey ||
                                  constraint.kind == ConstraintKind::unique);
}

/// Words that begin a clause or an operator after a value: never part of a type name, and
/// what would turn "SELECT NULL::" + text into a query of its own.
bool isClauseWord(const QString& word) {
    static const QSet<QString> words = {
        QStringLiteral("FROM"),      QStringLiteral("WHERE"),    QStringLiteral("GROUP"),
        QStringLiteral("HAVING"),    QStringLiteral("WINDOW"),   QStringLiteral("UNION"),
        QStringLiteral("INTERSECT"), QStringLiteral("EXCEPT"),   QStringLiteral("ORDER"),
        QStringLiteral("LIMIT"),     QStringLiteral("OFFSET"),   QStringLiteral("FETCH"),
        QStringLiteral("FOR"),       QStringLiteral("INTO"),     QStringLiteral("RETURNING"),
        QStringLiteral("SELECT"),    QStringLiteral("JOIN"),     QStringLiteral("ON"),
        QStringLiteral("AND"),       QStringLiteral("OR"),       QStringLiteral("NOT"),
        QStringLiteral("IS"),        QStringLiteral("IN"),       QStringLiteral("LIKE"),
        QStringLiteral("ILIKE"),     QStringLiteral("SIMILAR"),  QStringLiteral("BETWEEN"),
        QStringLiteral("ISNULL"),    QStringLiteral("NOTNULL"),  QStringLiteral("OVERLAPS"),
        QStringLiteral("AS"),        QStringLiteral("CASE"),     QStringLiteral("WHEN"),
        QStringLiteral("THEN"),      QStringLiteral("ELSE"),     QStringLiteral("END"),
        QStringLiteral("EXISTS"),    QStringLiteral("ANY"),      QStringLiteral("ALL"),
        QStringLiteral("SOME"),      QStringLiteral("OPERATOR"), QStringLiteral("VALUES")};
    // The set holds upper case, so the word is raised before the lookup and "from" matches as FROM
    // does. The set is built once, on the first call.
    return words.contains(word.toUpper());
}

// A digit or "$" may continue a word but not start one, so int4 is one word while a type text that
// begins with 4 is refused.
bool isWordStart(QChar c) {
    return c.isLetter() || c == u'_';
}

bool isWordPart(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

} // namespace

// Scans the text once from left to right, with i as the position and last as the kind of the piece
// just read, and returns false at the first character that doesn't fit. numeric(10, 2)[] reads as
// name, group, group and passes; "text, f(1)" stops at the comma, since a comma is accepted only
// inside parentheses. It checks the shape alone: whether the type exists is for the probe to say.
bool StructureModel::isTypeShaped(const QString& type, SQLDialect dialect) {
    const QString text = type.trimmed();
    if (text.isEmpty()) {
        return false;
    }
    const qsizetype n = text.size();
    qsizetype i = 0;
    // A name (word or quoted) may be followed by ".", "(" or "["; "." by a name only.
    enum class Last { nothing, name, dot, group };
    Last last = Last::nothing;
    // On success i is just past the closing quote. Reaching the end of the text first means the
    // quote was never closed, and the whole text is refused. "a""b" is read as a single name
    // because the doubled quote is skipped as a pair.
    auto readQuoted = [&](QChar close) {
        // i is on the opening quote; a doubled closing quote stands for itself.
        ++i;
        while (i < n) {
            if (text[i] == close) {
                if (i + 1 < n && text[i + 1] == close) {
                    i += 2;
                    continue;
                }
                ++i;
                return true;
            }
            ++i;
        }
        return false;
    };
    while (i < n) {
        const QChar c = text[i];
        // Space leaves last as it was, so "numeric (10)" is read like "numeric(10)", and types of
        // several words such as "double precision" are just one name after another.
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (isWordStart(c)) {
            const qsizetype start = i;
            while (i < n && isWordPart(text[i])) {
                ++i;
            }
            // Only bare words are tested. A quoted name goes through readQuoted below, so a type
            // that is really named "select" can still be written in quotes.
            if (isClauseWord(text.mid(start, i - start))) {
                return false;
            }
            last = Last::name;
            continue;
        }
        if (c == u'"' ||
            (c == u'`' && (dialect == SQLDialect::mysql || dialect == SQLDialect::sqlite))) {
            if (!readQuoted(c)) {
                return false;
            }
            last = Last::name;
            continue;
        }
        // A dot must follow a name, which refuses a leading dot, two dots in a row and a dot after
        // a closing bracket. A trailing dot is caught by the final return.
        if (c == u'.') {
            if (last != Last::name) {
                return false;
            }
            ++i;
            last = Last::dot;
            continue;
        }
        if (c == u'[') {
            // The same character opens two different things. At the start or after a dot it can
            // only open a bracketed name; after a name or a group it is an array bound, so
            // [dbo].[phone] takes this branch twice and int[3][] never does.
            if (last == Last::dot || last == Last::nothing) {
                // SQL Server's bracketed name ([dbo].[phone]).
                if (dialect != SQLDialect::mssql && dialect != SQLDialect::sqlite) {
                    return false;
                }
                if (!readQuoted(u']')) {
                    return false;
                }
                last = Last::name;
                continue;
            }
            // An array bound: nothing or digits.
            ++i;
            while (i < n && (text[i].isDigit() || text[i].isSpace())) {
                ++i;
            }
            if (i >= n || text[i] != u']') {
                return false;
            }
            ++i;
            last = Last::group;
            continue;
        }
        // Parentheses need a name straight before them, so "(10)" and "numeric(10)(2)" are
        // refused. A word may still follow the group, as in "timestamp(3) with time zone".
        if (c == u'(') {
            if (last != Last::name) {
                return false;
            }
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar g = text[i];
                if (g == u')') {
                    ++i;
                    closed = true;
                    break;
                }
                // Commas are passed over without counting arguments. A wrong number of them is
                // still a type's shape, and the server's answer decides.
                if (g.isSpace() || g == u',') {
                    ++i;
                    continue;
                }
                // A minus counts only directly before a digit, as in numeric(3, -2). Two minus
                // signs in a row fail here, so the text can't open an SQL comment inside the
                // parentheses.
                if (g.isDigit() || (g == u'-' && i + 1 < n && text[i + 1].isDigit())) {
                    ++i;
                    while (i < n && text[i].isDigit()) {
                        ++i;
                    }
                    continue;
                }
                // Words are accepted as arguments for types such as varchar(max), under the same
                // clause word test as outside the parentheses.
                if (isWordStart(g)) {
                    const qsizetype start = i;
                    while (i < n && isWordPart(text[i])) {
                        ++i;
                    }
                    if (isClauseWord(text.mid(start, i - start))) {
                        return false;
                    }
                    continue;
                }
                if (g == u'\'' && dialect == SQLDialect::mysql) {
                    // ENUM and SET members; a backslash escapes the next character.
                    ++i;
                    bool ended = false;
                    while (i < n) {
                        if (text[i] == u'\\') {
                            // This may step past the end when the backslash is the last character.
                            // The loop then stops with ended still false, and the text is refused
                            // as an unclosed string.
                            i += 2;
                            continue;
                        }
                        if (text[i] == u'\'') {
                            if (i + 1 < n && text[i + 1] == u'\'') {
                                i += 2;
                                continue;
                            }
                            ++i;
                            ended = true;
                            break;
                        }
                        ++i;
                    }
                    if (!ended) {
                        return false;
                    }
                    continue;
                }
                // Anything else ends the check, a second "(" included, so a call can't be nested
                // in the arguments. Outside MySQL a single quote ends up here too.
                return false;
            }
            if (!closed) {
                return false;
            }
            last = Last::group;
            continue;
        }
        return false;
    }
    // The text must end on something complete: "public." ends on a dot and is refused, though each
    // of its characters was accepted on the way.
    return last == Last::name || last == Last::group;
}

// The reasons that hold for the whole table, tested in this order, and the first that applies is
// the one shown. The last is temporary: it goes away when the commit ends.
std::optional<QString> StructureModel::editBlockReason() const {
    if (!RelationKinds::isTable(m_relation.kind)) {
        return QStringLiteral("A ") + RelationKinds::label(m_relation.kind).toLower() +
               QString::fromUtf8("’s columns come from its definition. Change that instead.");
    }
    if (isVirtualTable()) {
        return QStringLiteral("A virtual table is defined by its module. Change it with SQL: "
                              "Definition shows the statement to start from.");
    }
    if (m_session->isReadOnly()) {
        return EditSupport::readOnlyText();
    }
    if (m_isCommitting) {
        return EditSupport::savingText();
    }
    return std::nullopt;
}

// Narrows editBlockReason down to one cell, going from the table to the column to the field. No
// value means that the cell may be edited.
std::optional<QString> StructureModel::cellBlockReason(int row, Field field) const {
    if (std::optional<QString> reason = editBlockReason()) {
        return reason;
    }
    const SQLDialect dialect = m_relation.dialect;
    if (dialect == SQLDialect::mongodb || dialect == SQLDialect::redis) {
        return QString::fromUtf8(
            "A collection’s fields are whatever its documents hold: change them in Data.");
    }
    // A row out of range has no reason to give, so this returns the same as for an editable cell.
    // Callers must check the range themselves, as editableText, setCellText and notNullChoices do
    // before they call.
    if (row < 0 || row >= m_draft.columns.size()) {
        return std::nullopt;
    }
    const ColumnDesign& column = m_draft.columns[row];
    const QString name = quotedName(column.name);
    // Tested before the fields, so that a dropped column is locked as a whole until dropColumns
    // restores it.
    if (column.isDropped) {
        return name + QStringLiteral(" will be dropped. Restore it to change it.");
    }
    switch (field) {
    case Field::defaultValue:
        if (column.identity) {
            switch (dialect) {
            case SQLDialect::postgres:
                return name + QStringLiteral(" is an identity column: the server numbers it.");
            case SQLDialect::sqlite:
                return name + QStringLiteral(" is the rowid: SQLite numbers it.");
            case SQLDialect::mysql:
                return name + QStringLiteral(" is AUTO_INCREMENT: the server numbers it.");
            case SQLDialect::mssql:
                return name + QStringLiteral(" is an IDENTITY column: the server numbers it.");
            default:
                return name + QStringLiteral(" is made by the server.");
            }
        }
        if (column.generated) {
            return name + QStringLiteral(" is generated from other columns.");
        }
        return std::nullopt;
    case Field::comment:
        if (dialect == SQLDialect::sqlite) {
            return QString::fromUtf8("SQLite doesn’t keep comments.");
        }
        return std::nullopt;
    case Field::key:
        return QStringLiteral("Keys are constraints. Add or drop them under Constraints.");
    case Field::name:
    case Field::type:
    case Field::notNull:
        return std::nullopt;
    }
    return std::nullopt;
}

// Asked when an edit is about to start, and not const because it records the outcome: a blocked
// cell leaves its reason as the refusal, and an editable one clears the refusal left by an earlier
// attempt. A row or field out of range changes neither.
std::optional<QString> StructureModel::editableText(int row, Field field) {
    if (row < 0 || row >= m_draft.columns.size() || !isFieldValid(int(field))) {
        return std::nullopt;
    }
    if (std::optional<QString> reason = cellBlockReason(row, field)) {
        setRefusal(reason);
        return std::nullopt;
    }
    setRefusal(std::nullopt);
    return cell(row, int(field)).text;
}

void StructureModel::setCellText(int row, Field field, const QString& text) {
    if (row < 0 || row >= m_draft.columns.size() || !isFieldValid(int(field))) {
        return;
    }
    // Tested again because the state may have changed since editableText allowed the edit, for
    // example when a commit has begun in between. The text is then dropped without a new refusal.
    if (cellBlockReason(row, field)) {
        return;
    }
    const QString value = trimmedInput(text);
    // The edits below find their column by this id and not by the row, which may point at another
    // column once columns are added or removed.
    const QUuid id = m_draft.columns[row].id;
    switch (field) {
    case Field::name:
        if (value.isEmpty()) {
            setRefusal(QStringLiteral("A column needs a name."));
            return;
        }
        editColumns(QStringLiteral("Rename Column"), {id}, [id, value](TableDesign& design) {
            const SQLDialect dialect = design.dialect;
            QString oldName;
            for (ColumnDesign& column : design.columns) {
                if (column.id == id) {
                    oldName = column.name;
                    column.name = value;
                }
            }
            const QString oldQuoted = SQLQuote::identifier(oldName, dialect);
            const QString newQuoted = SQLQuote::identifier(value, dialect);
            // New keys name their columns in plain SQL text, so a rename has to reach into it or
            // the key would name a column that no longer exists. With identifiers quoted as "a",
            // renaming a to x turns PRIMARY KEY ("a", "b") into PRIMARY KEY ("x", "b"). Comparing
            // whole pieces keeps a column named ab out of it.
            for (ConstraintDesign& constraint : design.constraints) {
                if (!isNewKey(constraint)) {
                    continue;
                }
                const std::optional<KeyList> list = keyList(constraint.definition);
                if (!list || !list->pieces.contains(oldQuoted)) {
                    continue;
                }
                QStringList pieces = list->pieces;
                for (QString& piece : pieces) {
                    if (piece == oldQuoted) {
                        piece = newQuoted;
                    }
                }
                constraint.definition = constraint.definition.left(list->open + 1) +
                                        pieces.join(QStringLiteral(", ")) +
                                        constraint.definition.mid(list->close);
            }
        });
        return;
    case Field::type:
        if (value.isEmpty()) {
            setRefusal(QStringLiteral("A column needs a type."));
            return;
        }
        changeType(id, value);
        return;
    case Field::defaultValue:
        setColumnValue(id, QStringLiteral("Change Default"), value, ValueField::defaultExpression);
        return;
    case Field::comment:
        setColumnValue(id, QStringLiteral("Change Comment"), value, ValueField::comment);
        return;
    // Neither is typed as text: NOT NULL is picked from notNullChoices and applied by
    // chooseNotNull, and cellBlockReason has already turned key away above.
    case Field::notNull:
    case Field::key:
        return;
    }
}

std::optional<QList<GridChoice>> StructureModel::notNullChoices(int row, Field field) const {
    if (row < 0 || row >= m_draft.columns.size() || field != Field::notNull ||
        cellBlockReason(row, field)) {
        return std::nullopt;
    }
    const bool on = m_draft.columns[row].isNotNull;
    // The "t" and "f" values are what chooseNotNull receives back, so the two methods have to
    // agree on them. The last member marks the choice that is in force now.
    return QList<GridChoice>{{QStringLiteral("NOT NULL"), QStringLiteral("t"), on},
                             {QStringLiteral("Allow NULL"), QStringLiteral("f"), !on}};
}

void StructureModel::chooseNotNull(int row, const std::optional<QString>& value) {
    if (row < 0 || row >= m_draft.columns.size()) {
        return;
    }
    const QUuid id = m_draft.columns[row].id;
    // Everything other than "t" allows NULL, a missing value included.
    if (value == QStringLiteral("t")) {
        setNotNull(id, QStringLiteral("Set NOT NULL"), true);
    } else {
        setNotNull(id, QStringLiteral("Allow NULL"), false);
    }
}

void StructureModel::setNotNull(const QUuid& id, const QString& actionName, bool on) {
    if (rowOf(id) < 0) {
        return;
    }
    editColumns(actionName, {id}, [id, on](TableDesign& design) {
        for (ColumnDesign& column : design.columns) {
            if (column.id == id) {
                column.isNotNull = on;
            }
        }
    });
}

// Changes the draft first and asks the server afterwards. The order matters, because
// applyTypeAnswer ignores an answer whose type is not the one in the draft.
void StructureModel::changeType(const QUuid& id, const QString& type) {
    std::optional<QString> loadedType;
    if (const ColumnDesign* loaded = loadedColumn(id)) {
        loadedType = loaded->type;
    }
    if (rowOf(id) >= 0) {
        editColumns(QStringLiteral("Change Type"), {id},
                    [id, type, loadedType](TableDesign& design) {
                        for (ColumnDesign& column : design.columns) {
                            if (column.id == id) {
                                column.type = type;
                                // Typing the loaded type again leaves nothing to convert, and a
                                // conversion left behind would keep isFieldEdited reporting the
                                // type as changed. A new column has no loaded type, so the
                                // comparison is false and its conversion stays.
                                if (loadedType == type) {
                                    column.conversion.reset();
                                }
                            }
                        }
                    });
    }
    checkType(id, type);
}

namespace {

// Parameters, not captures: the coroutine outlives the call that starts it.
QCoro::Task<void>
runTypeCheck(QPointer<StructureModel> model, std::shared_ptr<DatabaseSession> session, QString type,
             QString schema,
             std::function<void(StructureModel*, DatabaseSession::TypeProbe)> done) {
    // The session is held by a shared pointer for as long as the probe runs, while the model is
    // held weakly: if it is destroyed before the answer arrives, the QPointer is null and the
    // answer is dropped.
    auto probing = session->probeType(type, schema);
    DatabaseSession::TypeProbe answer = co_await probing;
    if (model) {
        done(model.data(), std::move(answer));
    }
}

} // namespace

void StructureModel::checkType(const QUuid& id, const QString& type) {
    if (!isTypeShaped(type, m_draft.dialect)) {
        // Never sent: a probe runs the text as part of a statement, and a text that isn't
        // a type's shape could run more than a cast ("text, pg_terminate_backend(1)").
        applyTypeAnswer(id, type, std::nullopt,
                        PGError(PGError::Kind::server,
                                QString::fromUtf8("it has characters or words that a type "
                                                  "name can’t have.")));
        return;
    }
    runTypeCheck(QPointer<StructureModel>(this), m_session, type, m_draft.schema,
                 [id, type](StructureModel* model, DatabaseSession::TypeProbe answer) {
                     model->applyTypeAnswer(id, type, answer.typeName, answer.error);
                 });
}

void StructureModel::applyTypeAnswer(const QUuid& id, const QString& type,
                                     std::optional<QString> name, std::optional<PGError> error) {
    const int row = rowOf(id);
    // The answer comes later, and the draft may have moved on. If "int" is typed and then "text"
    // before the first answer is back, the answer for "int" no longer matches the column and is
    // ignored, as is one for a column that has been removed.
    if (row < 0 || m_draft.columns[row].type != type) {
        return;
    }
    if (!name) {
        // Only an error from the server is a verdict on the type. After an error of another kind
        // the type remains unconfirmed, and no rejection is recorded for it.
        if (error && error->kind == PGError::Kind::server) {
            m_rejectedTypes.insert(
                id, RejectedValue{type, quotedName(type) + QString::fromUtf8(" isn’t a type: ") +
                                            error->message});
        }
    } else {
        m_rejectedTypes.remove(id);
        // The server may know the type by another name than the one typed, and the draft takes the
        // server's. This is written straight into the draft without a step of its own: undoing
        // Change Type puts back the whole earlier column, and this change goes with it.
        if (*name != type) {
            ColumnDesign& column = m_draft.columns[row];
            column.type = *name;
            const ColumnDesign* loaded = loadedColumn(id);
            // The same rule as in changeType, applied again because only the server's name may
            // show that the type is the loaded one after all.
            if (loaded && loaded->type == *name) {
                column.conversion.reset();
            }
        }
    }
    bump(QList<int>{row});
}

void StructureModel::setColumnValue(const QUuid& id, const QString& actionName, const QString& text,
                                    ValueField which) {
    if (rowOf(id) < 0) {
        return;
    }
    // A cleared field means no value at all, not an empty one. An empty string as the default
    // therefore has to be typed as SQL, with its two quotes.
    const std::optional<QString> value = text.isEmpty() ? std::nullopt : std::optional(text);
    editColumns(actionName, {id}, [id, value, which](TableDesign& design) {
        for (ColumnDesign& column : design.columns) {
            if (column.id != id) {
                continue;
            }
            switch (which) {
            case ValueField::defaultExpression:
                column.defaultExpression = value;
                break;
            case ValueField::comment:
                column.comment = value;
                break;
            case ValueField::conversion:
                column.conversion = value;
                break;
            }
        }
    });
}

void StructureModel::setConversion(const QUuid& id, const QString& actionName,
                                   const QString& expression) {
    setColumnValue(id, actionName, expression, ValueField::conversion);
}

void StructureModel::setIdentity(const QUuid& id, bool on) {
    const int row = rowOf(id);
    // Generated values can be switched only while the column doesn't exist on the server yet: it
    // is new, or the whole table is being created.
    if (row < 0 || !(m_draft.columns[row].isNew() || m_isCreating)) {
        return;
    }
    editColumns(on ? QStringLiteral("Generate Values") : QStringLiteral("Stop Generating Values"),
                {id}, [id, on](TableDesign& design) {
                    for (ColumnDesign& column : design.columns) {
                        if (column.id != id) {
                            continue;
                        }
                        // The three go together: a generated column can't keep a default of its
                        // own and doesn't hold NULL. Switching off clears the identity alone, so
                        // NOT NULL stays on and the earlier default comes back only through undo.
                        if (on) {
                            column.identity = ColumnIdentity::byDefault;
                            column.defaultExpression.reset();
                            column.isNotNull = true;
                        } else {
                            column.identity.reset();
                        }
                    }
                });
}

void StructureModel::addColumn() {
    if (std::optional<QString> reason = editBlockReason()) {
        setRefusal(reason);
        return;
    }
    const SQLDialect dialect = m_relation.dialect;
    if (dialect == SQLDialect::mongodb || dialect == SQLDialect::redis) {
        setRefusal(QString::fromUtf8(
            "A collection’s fields are whatever its documents hold: add one to a document in "
            "Data."));
        return;
    }
    // Looks through all columns of the draft, those marked as dropped included, because they stay
    // in the list and can be restored under their name.
    auto taken = [this](const QString& name) {
        return std::any_of(m_draft.columns.cbegin(), m_draft.columns.cend(),
                           [&name](const ColumnDesign& column) { return column.name == name; });
    };
    QString name = QStringLiteral("new_column");
    // The first free name wins: new_column, then new_column_2, then new_column_3.
    for (int n = 2; taken(name); ++n) {
        name = QStringLiteral("new_column_") + QString::number(n);
    }
    QString type;
    switch (dialect) {
    case SQLDialect::postgres:
        type = QStringLiteral("text");
        break;
    case SQLDialect::sqlite:
        type = QStringLiteral("TEXT");
        break;
    case SQLDialect::mysql:
        type = QStringLiteral("varchar(255)");
        break;
    case SQLDialect::mssql:
        type = QStringLiteral("nvarchar(255)");
        break;
    default:
        type = QStringLiteral("string");
        break;
    }
    // Built outside the change, id included, so the lambda only appends it. The change alters the
    // column count and so has to go through edit, not editColumns.
    const ColumnDesign column = ColumnDesign::make(QUuid::createUuid(), std::nullopt, name, type);
    edit(QStringLiteral("Add Column"),
         [column](TableDesign& design) { design.columns.append(column); });
    // The new row's name starts in edit: typing right after + Column names the column.
    setRequestedFocus(GridFocusRequest::editing(GridPosition{int(m_draft.columns.size()) - 1, 0}));
}

void StructureModel::dropColumns(const QSet<int>& rows) {
    if (std::optional<QString> reason = editBlockReason()) {
        setRefusal(reason);
        return;
    }
    const SQLDialect dialect = m_relation.dialect;
    if (dialect == SQLDialect::mongodb || dialect == SQLDialect::redis) {
        setRefusal(QString::fromUtf8("A collection’s fields are whatever its documents hold: "
                                     "remove one from documents with $unset."));
        return;
    }
    // A set has no order of its own. Sorting makes the ids follow the order of the table, and rows
    // out of range are left out in the loop below.
    QList<int> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    QList<QUuid> ids;
    for (int row : sorted) {
        if (row >= 0 && row < m_draft.columns.size()) {
            ids.append(m_draft.columns[row].id);
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    // Restores only if every chosen column is already dropped. With one dropped and one live
    // column chosen, both end up dropped, and a second call on the same rows restores both.
    const bool restore = std::all_of(ids.cbegin(), ids.cend(), [this](const QUuid& id) {
        const int row = rowOf(id);
        return row >= 0 && m_draft.columns[row].isDropped;
    });
    const QString name = restore           ? QStringLiteral("Restore Column")
                         : ids.size() == 1 ? QStringLiteral("Drop Column")
                                           : QStringLiteral("Drop Columns");
    // Only dropping or restoring loaded columns leaves the list as it is.
    const bool removes = std::any_of(ids.cbegin(), ids.cend(), [this](const QUuid& id) {
        const int row = rowOf(id);
        return row >= 0 && m_draft.columns[row].isNew();
    });
    auto change = [ids, restore](TableDesign& design) {
        for (const QUuid& id : ids) {
            auto found = std::find_if(design.columns.begin(), design.columns.end(),
                                      [&id](const ColumnDesign& c) { return c.id == id; });
            if (found == design.columns.end()) {
                continue;
            }
            // A new column exists only in the draft, so it is taken out of the list rather than
            // marked. A new key that names it goes as a whole, even if it covers other columns
            // too, since it couldn't be created without this one. The quoted name is taken before
            // the erase, which invalidates found.
            if (found->isNew()) {
                const QString quoted = SQLQuote::identifier(found->name, design.dialect);
                design.constraints.removeIf([&quoted](const ConstraintDesign& constraint) {
                    if (!isNewKey(constraint)) {
                        return false;
                    }
                    const std::optional<KeyList> list = keyList(constraint.definition);
                    return list && list->pieces.contains(quoted);
                });
                design.columns.erase(found);
            } else {
                found->isDropped = !restore;
            }
        }
    };
    // Taking out a column changes the column count, which an editColumns step can't undo, so that
    // case keeps the whole design. Otherwise a step with just the chosen columns is enough.
    if (removes) {
        edit(name, change);
    } else {
        editColumns(name, ids, change);
    }
}

void StructureModel::revertColumn(const QUuid& id) {
    const ColumnDesign* loaded = loadedColumn(id);
    if (!loaded || rowOf(id) < 0) {
        return;
    }
    m_rejectedTypes.remove(id);
    // The closure gets its own copy instead of the pointer. The whole column is replaced, so a
    // drop mark and a conversion are reverted along with the visible fields.
    const ColumnDesign copy = *loaded;
    editColumns(QStringLiteral("Revert Column"), {id}, [id, copy](TableDesign& design) {
        for (ColumnDesign& column : design.columns) {
            if (column.id == id) {
                column = copy;
            }
        }
    });
}

void StructureModel::renameTable(const QString& text) {
    const QString name = trimmedInput(text);
    if (editBlockReason() || name.isEmpty() || name == m_draft.name) {
        return;
    }
    edit(QStringLiteral("Rename Table"), [name](TableDesign& design) { design.name = name; });
}

void StructureModel::setTableComment(const QString& text) {
    const QString comment = trimmedInput(text);
    // No comment and an empty comment count as the same here, so leaving the field empty on a
    // table without a comment makes no step.
    if (editBlockReason() || comment == m_draft.comment.value_or(QString())) {
        return;
    }
    edit(QStringLiteral("Change Comment"), [comment](TableDesign& design) {
        design.comment = comment.isEmpty() ? std::nullopt : std::optional(comment);
    });
}

void StructureModel::dropIndex(const QUuid& id) {
    auto found = std::find_if(m_draft.indexes.cbegin(), m_draft.indexes.cend(),
                              [&id](const IndexDesign& index) { return index.id == id; });
    if (found == m_draft.indexes.cend()) {
        return;
    }
    // The server keeps such an index for its constraint and wouldn't drop it alone, so the user is
    // sent to the constraint.
    if (found->backsConstraint) {
        setRefusal(quotedName(found->name) +
                   QStringLiteral(" enforces a constraint. Drop the constraint instead."));
        return;
    }
    const QString name = found->isNew()     ? QStringLiteral("Remove Index")
                         : found->isDropped ? QStringLiteral("Restore Index")
                                            : QStringLiteral("Drop Index");
    // Calling this again on a loaded index takes the mark off, which is how Restore Index works. A
    // new index is removed outright, and the return right after it keeps the loop from going on
    // over a list that has just shifted.
    edit(name, [id](TableDesign& design) {
        for (qsizetype i = 0; i < design.indexes.size(); ++i) {
            if (design.indexes[i].id != id) {
                continue;
            }
            if (design.indexes[i].isNew()) {
                design.indexes.removeAt(i);
            } else {
                design.indexes[i].isDropped = !design.indexes[i].isDropped;
            }
            return;
        }
    });
}

void StructureModel::dropConstraint(const QUuid& id) {
    const SQLDialect dialect = m_relation.dialect;
    if (dialect == SQLDialect::mongodb || dialect == SQLDialect::redis) {
        setRefusal(QStringLiteral("A collection has no constraints apart from its indexes: a "
                                  "unique index keeps values from repeating."));
        return;
    }
    auto found = std::find_if(m_draft.constraints.cbegin(), m_draft.constraints.cend(),
                              [&id](const ConstraintDesign& c) { return c.id == id; });
    if (found == m_draft.constraints.cend()) {
        return;
    }
    const QString name = found->isNew()     ? QStringLiteral("Remove Constraint")
                         : found->isDropped ? QStringLiteral("Restore Constraint")
                                            : QStringLiteral("Drop Constraint");
    edit(name, [id](TableDesign& design) {
        for (qsizetype i = 0; i < design.constraints.size(); ++i) {
            if (design.constraints[i].id != id) {
                continue;
            }
            if (design.constraints[i].isNew()) {
                design.constraints.removeAt(i);
            } else {
                design.constraints[i].isDropped = !design.constraints[i].isDropped;
            }
            return;
        }
    });
}

namespace {

/// The design without its columns, which stay where they are.
TableDesign withoutColumns(TableDesign& design) {
    // The columns are moved out and back rather than copied with the rest. A copy would share the
    // list with the draft, and the next write to a column would then have to duplicate all of
    // them.
    QList<ColumnDesign> columns = std::move(design.columns);
    TableDesign rest = design;
    design.columns = std::move(columns);
    return rest;
}

/// Whether the cell texts of unchanged columns may differ between the two designs (a key
/// text reads the new keys, every text the dialect).
bool sameTextsElsewhere(const TableDesign& a, const TableDesign& b) {
    // True means that only the columns a step touched need new texts. A renamed column that is
    // part of a new key also changes that key's definition, so this is false and the rows can't be
    // narrowed down.
    return a.dialect == b.dialect && a.constraints == b.constraints;
}

} // namespace

void StructureModel::edit(const QString& actionName,
                          const std::function<void(TableDesign&)>& change) {
    if (m_isCommitting) {
        return;
    }
    // The step holds a copy of the whole draft, cheap at first because the lists share their
    // storage until the change writes to one. Use this for a change that adds, removes or replaces
    // columns.
    applyEdit(actionName, DraftStep{m_draft, true, {}}, change);
}

void StructureModel::editColumns(const QString& actionName, const QList<QUuid>& ids,
                                 const std::function<void(TableDesign&)>& change) {
    if (m_isCommitting) {
        return;
    }
    // Keeps the earlier state of the named columns only, so ids must list each column that the
    // change writes to. One left out would be altered without a way back, and its row wouldn't be
    // reported as changed.
    DraftStep step{withoutColumns(m_draft), false, {}};
    for (const QUuid& id : ids) {
        if (const int row = rowOf(id); row >= 0) {
            step.columns.append(m_draft.columns.at(row));
        }
    }
    applyEdit(actionName, std::move(step), change);
}

void StructureModel::applyEdit(const QString& actionName, DraftStep step,
                               const std::function<void(TableDesign&)>& change) {
    const qsizetype columnCount = m_draft.columns.size();
    change(m_draft);
    // The rows whose texts changed, for bump. No value means that they aren't known and any row
    // may differ, while an empty list means that no column did.
    std::optional<QList<int>> rows;
    if (step.allColumns) {
        // A change that leaves the draft equal makes no step, so typing the old value again adds
        // nothing to the undo history and doesn't call onEdit.
        if (m_draft == step.design) {
            return;
        }
        // Untouched columns still share their storage: the step needs no copy of them.
        if (m_draft.columns.size() == step.design.columns.size() &&
            m_draft.columns.constData() == step.design.columns.constData()) {
            step.design.columns = {};
            step.allColumns = false;
            if (sameTextsElsewhere(step.design, m_draft)) {
                rows = QList<int>();
            }
        }
    } else {
        Q_ASSERT(m_draft.columns.size() == columnCount);
        if (m_draft.columns.size() != columnCount) {
            // A bug: the change added or removed columns. Its step couldn't put them back,
            // and the older steps no longer fit the draft: the history goes.
            qWarning("structure edit \"%s\" changed the column count", qPrintable(actionName));
            removeUndoSteps();
            bump();
            return;
        }
        QList<int> changed;
        for (const ColumnDesign& before : std::as_const(step.columns)) {
            const int row = rowOf(before.id);
            if (row >= 0 && !(m_draft.columns.at(row) == before)) {
                changed.append(row);
            }
        }
        // The part outside the columns is compared as well. A change of constraints alone still
        // counts as an edit, even if none of the named columns differs.
        const bool restChanged = !(withoutColumns(m_draft) == step.design);
        if (changed.isEmpty() && !restChanged) {
            return;
        }
        if (sameTextsElsewhere(step.design, m_draft)) {
            rows = std::move(changed);
        }
    }
    // A failure from the last commit belongs to the draft as it was then. It is cleared only here,
    // past the early returns, so a change without effect leaves it standing.
    m_commitFailure.reset();
    m_failedTarget.reset();
    registerStep(std::move(step), actionName);
    bump(std::move(rows));
    if (onEdit) {
        onEdit();
    }
}

void StructureModel::registerStep(DraftStep step, const QString& actionName) {
    if (!m_undoManager) {
        return;
    }
    QPointer<StructureModel> self(this);
    // The undo manager may keep the closure longer than the model lives, so the model is held
    // weakly and the step is moved into the closure as its own data.
    m_undoManager->registerUndo(this, actionName, [self, step = std::move(step), actionName] {
        if (self) {
            self->restoreStep(step, actionName);
        }
    });
}

void StructureModel::replaceDraft(const QString& actionName, const TableDesign& design) {
    edit(actionName, [design](TableDesign& draft) { draft = design; });
}

void StructureModel::restoreDraft(const TableDesign& previous, const QString& actionName) {
    restoreStep(DraftStep{previous, true, {}}, actionName);
}

// Puts a step back and registers its opposite under the same name, which is what makes an undo
// redoable and the redo undoable again. An open cell edit is told to end before the draft changes
// underneath it.
void StructureModel::restoreStep(const DraftStep& step, const QString& actionName) {
    GridEditing::postGridEndEditing(this, false);
    std::optional<QList<int>> rows;
    DraftStep opposite;
    if (step.allColumns) {
        opposite = DraftStep{m_draft, true, {}};
        m_draft = step.design;
    } else {
        opposite = DraftStep{withoutColumns(m_draft), false, {}};
        // A partial step's design has an empty column list, so the current columns are set aside
        // before the assignment and put back after it. Without that, the assignment would wipe
        // them all.
        QList<ColumnDesign> columns = std::move(m_draft.columns);
        m_draft = step.design;
        m_draft.columns = std::move(columns);
        QList<int> changed;
        for (const ColumnDesign& before : step.columns) {
            const int row = rowOf(before.id);
            if (row < 0) {
                continue;
            }
            // The current column is saved before it is overwritten, because the opposite step must
            // hold what this one replaces.
            opposite.columns.append(m_draft.columns.at(row));
            m_draft.columns[row] = before;
            changed.append(row);
        }
        if (sameTextsElsewhere(opposite.design, m_draft)) {
            rows = std::move(changed);
        }
    }
    bump(std::move(rows));
    registerStep(std::move(opposite), actionName);
}

bool StructureModel::isFieldEdited(Field field, const ColumnDesign& draft,
                                   const ColumnDesign& loaded) {
    switch (field) {
    case Field::name:
        return draft.name != loaded.name;
    case Field::type:
        // A conversion alone marks the type as changed, even if the type is the same as the loaded
        // one.
        return draft.type != loaded.type || draft.conversion.has_value();
    case Field::notNull:
        return draft.isNotNull != loaded.isNotNull;
    case Field::defaultValue:
        return draft.defaultExpression != loaded.defaultExpression;
    case Field::comment:
        // A missing comment and an empty one are equal here, as in setTableComment. The default
        // above is compared strictly, so no default and an empty one differ.
        return draft.comment.value_or(QString()) != loaded.comment.value_or(QString());
    case Field::key:
        return false;
    }
    return false;
}

void StructureModel::discardChanges() {
    GridEditing::postGridEndEditing(this, false);
    if (!hasChanges()) {
        return;
    }
    m_rejectedTypes.clear();
    // Goes through edit as one step, so a single undo brings back all the discarded changes
    // together.
    replaceDraft(QStringLiteral("Discard Changes"), m_original);
}

} // namespace velto
