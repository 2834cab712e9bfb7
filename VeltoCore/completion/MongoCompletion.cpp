/*
 * Completes mongosh-style text by looking at how the text before the typed word ends. The cases
 * are tried in a fixed order and the first that applies decides the whole list: "$", "db.", a
 * collection followed by a dot, ")." and last an open "{" on the caret's line. Operators and
 * methods come from the arrays below, collection and field names from the catalog, so the fixed
 * names work without one. Candidates are kept when they begin with the typed word, whatever its
 * case.
 */
#include "VeltoCore/completion/MongoCompletion.h"

#include "sql/SQLLexer.h"

#include <QRegularExpression>

#include <algorithm>

namespace velto::MongoCompletion {
namespace {

using Kind = CompletionItem::Kind;

// Kept without "$", because that sign already stands in the text before the typed word. After "$"
// the word "g" gives gt, gte and group, in this array's order.
const char* const operators[] = {
    "eq",        "ne",    "gt",       "gte",     "lt",          "lte",   "in",        "nin",
    "exists",    "type",  "regex",    "options", "and",         "or",    "nor",       "not",
    "elemMatch", "size",  "all",      "expr",    "text",        "set",   "unset",     "inc",
    "push",      "pull",  "addToSet", "rename",  "currentDate", "match", "group",     "project",
    "sort",      "limit", "skip",     "lookup",  "unwind",      "count", "addFields", "facet",
    "sum",       "avg",   "min",      "max",     "first",       "last"};
const char* const databaseMethods[] = {
    "getCollection",    "getSiblingDB", "runCommand", "adminCommand", "getCollectionNames",
    "createCollection", "createView",   "stats",      "dropDatabase"};
const char* const collectionMethods[] = {
    "find",       "findOne",   "aggregate",  "countDocuments",  "estimatedDocumentCount",
    "distinct",   "insertOne", "insertMany", "updateOne",       "updateMany",
    "replaceOne", "deleteOne", "deleteMany", "createIndex",     "dropIndex",
    "getIndexes", "drop",      "stats",      "renameCollection"};
const char* const cursorMethods[] = {"sort",    "limit", "skip",      "projection", "count",
                                     "explain", "hint",  "maxTimeMS", "toArray"};

// The needle must already be lower case, since the name alone is lowered here; items() does it
// once for all cases.
bool passes(const QString& name, const QString& needle) {
    return needle.isEmpty() || name.toLower().startsWith(needle);
}

// A name that can follow "db." as a property: letters and numbers of any script, "_".
bool isPlainName(const QString& name) {
    // Whole code points are tested, because a letter outside the basic plane would fail as two
    // surrogate halves. "order-items" fails at its "-".
    for (char32_t c : name.toUcs4()) {
        if (!(QChar::isLetterOrNumber(c) || c == U'_')) {
            return false;
        }
    }
    return true;
}

// The current line: from the last ";" or line feed (included) to the end.
QString currentLine(const QString& before) {
    // The index is signed, so an empty text starts at -1 and skips the loop.
    for (qsizetype i = before.size() - 1; i >= 0; --i) {
        if (before[i] == u';' || before[i] == u'\n') {
            return before.mid(i);
        }
    }
    return before;
}

// N is deduced from the array, so a name can be added to a list without keeping a count.
template <size_t N>
void appendMethods(const char* const (&names)[N], const QString& detail, const QString& needle,
                   QList<CompletionItem>& out) {
    for (const char* raw : names) {
        const QString name = QString::fromLatin1(raw);
        if (passes(name, needle)) {
            out.append({Kind::function, name, detail, name + QStringLiteral("()"), -1});
        }
    }
}

} // namespace

QList<CompletionItem> items(const QString& text, const CompletionRequest& request,
                            const Catalog* catalog, const QString& database) {
    // Matched against the whole text before the word, so anchored at both ends.
    static const QRegularExpression collectionTest(
        QRegularExpression::anchoredPattern(
            QStringLiteral(R"((?s).*db\.(?:getCollection\(['"][^'"]+['"]\)|[A-Za-z_$][\w$]*)\.)")),
        QRegularExpression::UseUnicodePropertiesOption);
    // Searched for inside the line, so not anchored; group 1 is the name between the quotes.
    static const QRegularExpression namedCollection(
        QStringLiteral(R"(db\.getCollection\(['"]([^'"]+)['"]\))"));
    static const QRegularExpression propertyCollection(
        QStringLiteral(R"(db\.([A-Za-z_$][\w$]*)\.)"),
        QRegularExpression::UseUnicodePropertiesOption);

    // A replacement start outside the text is pulled to its nearest end: 9 in a text of 5 units
    // becomes 5.
    const qsizetype cut = std::clamp<qsizetype>(request.replacementRange.lower, 0, text.size());
    const QString before = stringFromUTF16(text, 0, cut);
    const QString needle = request.prefix.toLower();
    QList<CompletionItem> out;

    if (before.endsWith(u'$')) {
        for (const char* raw : operators) {
            const QString name = QString::fromLatin1(raw);
            if (passes(name, needle)) {
                out.append(
                    {Kind::keyword, QLatin1Char('$') + name, QStringLiteral("operator"), name, 0});
            }
        }
        return out;
    }
    // The size test comes first because a text of just "db." has no fourth character from the end
    // to read. A "." in that place, as in "x.db.", makes db a property of something else.
    if (before.endsWith(QStringLiteral("db.")) &&
        (before.size() == 3 || before[before.size() - 4] != u'.')) {
        if (catalog) {
            QStringList names;
            for (const CatalogRelation& relation : catalog->relations) {
                // Names that cannot be written as a property are left out here; they are reached
                // through getCollection("...").
                if (relation.schemaName == database && isPlainName(relation.name)) {
                    names.append(relation.name);
                }
            }
            // Unicode scalar order; UTF-16 order differs only above the surrogates.
            std::sort(names.begin(), names.end(),
                      [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
            for (const QString& name : names) {
                if (passes(name, needle)) {
                    out.append({Kind::table, name, QStringLiteral("collection"), name, 0});
                }
            }
        }
        appendMethods(databaseMethods, QStringLiteral("database"), needle, out);
        return out;
    }
    // Must come before the ")." case: db.getCollection("orders"). also ends that way and would
    // otherwise get cursor methods.
    if (collectionTest.match(before).hasMatch()) {
        appendMethods(collectionMethods, QStringLiteral("collection"), needle, out);
        return out;
    }
    if (before.endsWith(QStringLiteral(")."))) {
        appendMethods(cursorMethods, QStringLiteral("cursor"), needle, out);
        return out;
    }
    const QString line = currentLine(before);
    // Counts the braces still open on the line: "db.orders.find({a: {b: 1}, " has two opened and
    // one closed, so 1 and fields are offered. After "find({qty: 1}" it is 0 and the list stays
    // empty.
    if (line.count(u'{') - line.count(u'}') < 1 || !catalog) {
        return out;
    }
    QString collection;
    // The quoted form can carry names such as "order-items" that the property form cannot. In
    // both, the leftmost collection on the line is taken.
    if (const auto match = namedCollection.match(line); match.hasMatch()) {
        collection = match.captured(1);
    } else if (const auto property = propertyCollection.match(line); property.hasMatch()) {
        collection = property.captured(1);
    } else {
        return out;
    }
    for (const CatalogRelation& relation : catalog->relations) {
        if (relation.schemaName != database || relation.name != collection) {
            continue;
        }
        // A relation without sampled fields gives an empty list here. Fields keep the catalog's
        // order, unlike the sorted collections.
        for (const CatalogColumn& field : catalog->columns.value(relation.oid)) {
            if (passes(field.name, needle)) {
                out.append({Kind::column, field.name, field.typeName, field.name, 0});
            }
        }
        break;
    }
    return out;
}

} // namespace velto::MongoCompletion
