// The page, count and document re-read texts of a MongoDB collection: shell statements
// that the MongoDB connection parses and runs, and that the footer shows as written.

#include "VeltoCore/tablequery/TableQuery.h"

#include "ClientCore/PGError.h"
#include "ClientCore/TextTrimming.h"
#include "MongoClient/bson/BSONValue.h"
#include "MongoClient/shell/ShellParser.h"
#include "sql/SQLQuote.h"

namespace velto {

namespace {

const QString& regexSpecials() {
    static const QString specials = QStringLiteral("\\^$.|?*+()[]{}");
    return specials;
}

// Every character with a meaning in a regular expression made literal.
QString regexEscaped(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // The text 1.5 becomes 1\.5, so its point no longer matches any character.
        if (regexSpecials().contains(c)) {
            out += u'\\';
        }
        out += c;
    }
    return out;
}

// Builds a document with a single field. Nested calls build operator conditions: one inside
// another gives { age: { $gt: 5 } }.
BSONDocument one(const QString& key, BSONValue value) {
    BSONDocument document;
    document.setValue(key, std::move(value));
    return document;
}

BSONValue arrayOf(const std::vector<BSONDocument>& documents) {
    BSONArray array;
    array.reserve(documents.size());
    for (const BSONDocument& document : documents) {
        array.emplace_back(document);
    }
    return BSONValue(std::move(array));
}

QString rawFilterHint() {
    return QStringLiteral("Write the filter as a document, such as { qty: { $gt: 5 } }.");
}

// The raw filter as the document it is written as. A text that isn't one fails here:
// sent on as a $where it would run as JavaScript on the server, whatever it says.
BSONDocument rawFilterDocument(const QString& raw) {
    BSONValue value;
    try {
        value = ShellParser::parseValue(raw, false);
    } catch (const MongoShell::ParseError& parseError) {
        // The parser's position is used as an offset in UTF-16 units, while the message counts
        // characters from 1. If an emoji and one letter come before the error, the offset is 3,
        // the prefix holds 2 code points and the reported character is 3.
        const int64_t scalar =
            int64_t(QStringView(raw).left(parseError.position).toUcs4().size()) + 1;
        PGError error(PGError::Kind::server,
                      QString::fromUtf8("The raw filter couldn\u2019t be read: ") +
                          parseError.message + QStringLiteral(" (at character ") +
                          QString::number(scalar) + QStringLiteral(")."));
        error.hint = rawFilterHint();
        error.internalQuery = raw;
        error.internalPosition = scalar;
        throw error;
    }
    // A number or an array can parse without error and still not be a filter. There is no single
    // faulty character then, so this error carries no position.
    if (!value.is(BSONValue::Kind::document)) {
        PGError error(PGError::Kind::server,
                      QString::fromUtf8("The raw filter isn\u2019t a document."));
        error.hint = rawFilterHint();
        error.internalQuery = raw;
        throw error;
    }
    return value.asDocument();
}

} // namespace

// The name links request and result: callers pass it in the extra list, the page and lookup texts
// test for it there, and the stage below writes the type under it.
const QString& TableQuery::mongoIDTypeField() {
    static const QString field = QStringLiteral("__velto_id_type");
    return field;
}

const BSONDocument& TableQuery::mongoIDTypeStage() {
    static const BSONDocument stage =
        one(QStringLiteral("$addFields"),
            one(mongoIDTypeField(), one(QStringLiteral("$type"), QStringLiteral("$_id"))));
    return stage;
}

// Both names go in as string arguments, so a collection name with dots or hyphens needn't be a
// valid shell identifier.
QString TableQuery::mongoCollectionText() const {
    return QStringLiteral("db.getSiblingDB(") + SQLQuote::literal(schema, SQLDialect::mongodb) +
           QStringLiteral(").getCollection(") + SQLQuote::literal(table, SQLDialect::mongodb) +
           QLatin1Char(')');
}

// Walks the pattern once, translating wildcards and escaping the rest. The pattern 1.5\_% becomes
// ^1\.5_.*$: the point is made literal, the escaped underscore stays an underscore and the percent
// sign matches any run.
QString TableQuery::likeRegexPattern(const QString& pattern) {
    QString out = QStringLiteral("^");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\') {
            // A lone backslash at the end escapes nothing and is dropped.
            if (i + 1 < pattern.size()) {
                // The character after the backslash is taken literally and skipped, so the loop
                // doesn't read it again as a wildcard.
                out += regexEscaped(QStringView(pattern).mid(i + 1, 1));
                ++i;
            }
        } else if (c == u'%') {
            out += QStringLiteral(".*");
        } else if (c == u'_') {
            out += u'.';
        } else {
            out += regexEscaped(QStringView(&c, 1));
        }
    }
    // LIKE tests the whole value, while an unanchored expression would also match inside a longer
    // one.
    out += u'$';
    return out;
}

// Turns one filter into a document for a single field. The value arrives as text, so the field's
// observed type decides which BSON value it becomes; substring and pattern operators work on the
// text itself and ignore the type.
BSONDocument TableQuery::mongoCondition(FilterOperator op, const QString& field,
                                        const QString& value) const {
    const auto found = fieldTypes.constFind(field);
    const std::optional<QString> type =
        found == fieldTypes.constEnd() ? std::nullopt : std::optional<QString>(*found);
    // With no observed type, or several, the text alone can't tell which BSON type is stored. The
    // list operators and notEquals then take every candidate reading of the text instead of one.
    const bool inferred = !type || *type == u"mixed";
    const auto ft = [&](const QString& text) { return BSONValue::fromText(text, type); };
    const auto regex = [](QString pattern, QString options) {
        return BSONValue::regex(std::move(pattern), std::move(options));
    };
    // The readings of all items go into one flat array, so $in matches any reading of any item and
    // $nin excludes them all.
    const auto listValues = [&] {
        BSONArray values;
        for (const QString& item : ColumnFilter::listItems(value)) {
            if (inferred) {
                for (BSONValue& candidate : BSONValue::candidates(item)) {
                    values.push_back(std::move(candidate));
                }
            } else {
                values.push_back(ft(item));
            }
        }
        return BSONValue(std::move(values));
    };
    // Escaped once for the contains, startsWith and endsWith families, whose value is plain text.
    // The like operators take the unescaped value, because likeRegexPattern has to see its
    // wildcards.
    const QString e = regexEscaped(value);
    switch (op) {
    case FilterOperator::equals:
        return one(field, BSONValue::matchValue(value, type));
    case FilterOperator::notEquals: {
        BSONArray values;
        if (inferred) {
            values = BSONValue::candidates(value);
        } else {
            values.push_back(ft(value));
        }
        // One reading needs just $ne. With several, $nin demands that the field equal none of
        // them; as with $ne, MongoDB also returns documents that lack the field.
        if (values.size() == 1) {
            return one(field, one(QStringLiteral("$ne"), std::move(values.front())));
        }
        return one(field, one(QStringLiteral("$nin"), BSONValue(std::move(values))));
    }
    case FilterOperator::less:
        return one(field, one(QStringLiteral("$lt"), ft(value)));
    case FilterOperator::lessOrEqual:
        return one(field, one(QStringLiteral("$lte"), ft(value)));
    case FilterOperator::greater:
        return one(field, one(QStringLiteral("$gt"), ft(value)));
    case FilterOperator::greaterOrEqual:
        return one(field, one(QStringLiteral("$gte"), ft(value)));
    case FilterOperator::contains:
        // Without anchors the text may stand anywhere in the value, and the i option ignores case.
        // The like operators below pass no options and so respect case.
        return one(field, regex(e, QStringLiteral("i")));
    case FilterOperator::notContains:
        // In MongoDB $not also matches documents without the field, whereas NOT LIKE in SQL leaves
        // out NULLs.
        return one(field, one(QStringLiteral("$not"), regex(e, QStringLiteral("i"))));
    case FilterOperator::startsWith:
        return one(field, regex(u'^' + e, QStringLiteral("i")));
    case FilterOperator::endsWith:
        return one(field, regex(e + u'$', QStringLiteral("i")));
    case FilterOperator::like:
        return one(field, regex(likeRegexPattern(value), QString()));
    case FilterOperator::notLike:
        return one(field, one(QStringLiteral("$not"), regex(likeRegexPattern(value), QString())));
    case FilterOperator::inList:
        return one(field, one(QStringLiteral("$in"), listValues()));
    case FilterOperator::notInList:
        return one(field, one(QStringLiteral("$nin"), listValues()));
    // A comparison with null in MongoDB matches a field that is null and one that is missing; the
    // $ne form below excludes both.
    case FilterOperator::isNull:
        return one(field, BSONValue::null());
    case FilterOperator::isNotNull:
        return one(field, one(QStringLiteral("$ne"), BSONValue::null()));
    }
    // Each case above returns, so this is reached just for an operator value without a case, which
    // is then treated as equality.
    return one(field, BSONValue::matchValue(value, type));
}

BSONDocument TableQuery::mongoFilterDocument() const {
    // A raw text that isn't blank replaces the conditions entirely, and its parse error passes
    // through to the caller.
    if (rawWhere && !trimmingWhitespace(*rawWhere).isEmpty()) {
        return rawFilterDocument(*rawWhere);
    }
    std::vector<BSONDocument> conditions;
    for (const ColumnFilter& filter : activeFilters()) {
        if (!filter.isAnyColumn()) {
            conditions.push_back(mongoCondition(filter.op, filter.column, filter.value));
            continue;
        }
        // A negated search over any column must hold for all of them. It is therefore built from
        // the positive operator under $nor: "not contains x" on a and b becomes neither a contains
        // x nor b contains x. Negations joined by $or would accept a document as soon as one field
        // lacked x.
        const std::optional<FilterOperator> negated = FilterOperators::positiveOf(filter.op);
        const FilterOperator op = negated.value_or(filter.op);
        const bool negative = negated.has_value();
        std::vector<BSONDocument> perField;
        for (const QString& name : columns) {
            perField.push_back(mongoCondition(op, name, filter.value));
        }
        conditions.push_back(
            one(negative ? QStringLiteral("$nor") : QStringLiteral("$or"), arrayOf(perField)));
    }
    // An empty filter document matches every document.
    if (conditions.empty()) {
        return {};
    }
    // A lone condition needs no wrapper. With matchAll off it still gets an $or of one element,
    // which selects the same documents.
    if (conditions.size() == 1 && matchAll) {
        return conditions.front();
    }
    // The conditions stay separate array elements, because two on the same field, such as age
    // above 5 and age below 9, would need the same key twice in a merged document.
    return one(matchAll ? QStringLiteral("$and") : QStringLiteral("$or"), arrayOf(conditions));
}

namespace {

// Field order is sort priority in MongoDB, so the explicit keys go in before the default order.
BSONDocument sortDocument(const TableQuery& q) {
    BSONDocument sort;
    for (const SortKey& key : q.sort) {
        sort.setValue(key.column, BSONValue::int32(key.ascending ? 1 : -1));
    }
    for (const QString& name : q.defaultOrder) {
        // A column the user already sorts by keeps its place and direction: name descending with
        // the default order name, _id gives { name: -1, _id: 1 }.
        if (!sort.value(name)) {
            sort.setValue(name, BSONValue::int32(1));
        }
    }
    return sort;
}

} // namespace

QString TableQuery::mongoPageText(const QStringList& extra) const {
    // Built before any text, so an unreadable raw filter throws and no statement is produced.
    const BSONDocument filter = mongoFilterDocument();
    const BSONDocument sort = sortDocument(*this);
    if (!extra.contains(mongoIDTypeField())) {
        QString text = mongoCollectionText() + QStringLiteral(".find(") + filter.shellText() + u')';
        if (!sort.isEmpty()) {
            text += QStringLiteral(".sort(") + sort.shellText() + u')';
        }
        if (offset > 0) {
            text += QStringLiteral(".skip(") + QString::number(offset) + u')';
        }
        return text + QStringLiteral(".limit(") + QString::number(limit) + u')';
    }
    std::vector<BSONDocument> stages;
    stages.push_back(one(QStringLiteral("$match"), filter));
    // MongoDB rejects a $sort stage without keys, so the stage is left out when there is nothing
    // to sort by.
    if (!sort.isEmpty()) {
        stages.push_back(one(QStringLiteral("$sort"), sort));
    }
    // Stages run in the order they are listed, so the skip must come before the limit. Offset 100
    // with limit 50 gives documents 101 to 150; the other way round, the limit would leave 50
    // documents and the skip would drop them all.
    if (offset > 0) {
        stages.push_back(one(QStringLiteral("$skip"), BSONValue::int64(offset)));
    }
    stages.push_back(one(QStringLiteral("$limit"), BSONValue::int64(limit)));
    // Last, so the type is computed just for the documents of the page.
    stages.push_back(mongoIDTypeStage());
    return mongoCollectionText() + QStringLiteral(".aggregate(") + arrayOf(stages).shellText() +
           u')';
}

// Uses the same filter document as the page but no sort, skip or limit, so the count covers all
// pages.
QString TableQuery::mongoCountText() const {
    return mongoCollectionText() + QStringLiteral(".countDocuments(") +
           mongoFilterDocument().shellText() + u')';
}

QString TableQuery::mongoRowLookupText(const QList<RowKeyValue>& keys,
                                       const QStringList& extra) const {
    BSONDocument match;
    for (const RowKeyValue& key : keys) {
        if (!key.value) {
            // Documents always carry their _id; a NULL key can only match a null.
            match.setValue(key.column, BSONValue::null());
            continue;
        }
        const auto found = fieldTypes.constFind(key.column);
        // A field with one known type gives one typed value. Otherwise the readings of the text
        // are tried below, and $in accepts any of them when there are several.
        if (!fieldTypes.isEmpty() && found != fieldTypes.constEnd() && *found != u"mixed") {
            match.setValue(key.column, BSONValue::fromText(*key.value, *found));
            continue;
        }
        std::vector<BSONValue> values = BSONValue::candidates(*key.value);
        if (values.size() == 1) {
            match.setValue(key.column, std::move(values.front()));
        } else {
            match.setValue(key.column, one(QStringLiteral("$in"), BSONValue(std::move(values))));
        }
    }
    // Several readings could match more than one document, so both forms stop at the first.
    if (!extra.contains(mongoIDTypeField())) {
        return mongoCollectionText() + QStringLiteral(".find(") + match.shellText() +
               QStringLiteral(").limit(1)");
    }
    const std::vector<BSONDocument> stages = {one(QStringLiteral("$match"), match),
                                              one(QStringLiteral("$limit"), BSONValue::int64(1)),
                                              mongoIDTypeStage()};
    return mongoCollectionText() + QStringLiteral(".aggregate(") + arrayOf(stages).shellText() +
           u')';
}

} // namespace velto
