// MongoDB collection and index commands, in the shell's own syntax: a collection's
// structure is its indexes.

#include "VeltoCore/structure/StructureSQL.h"

#include "sql/SQLQuote.h"

#include <QRegularExpression>

namespace velto::StructureSQL {

namespace {

QString lit(const QString& text) {
    return SQLQuote::literal(text, SQLDialect::mongodb);
}

// Database and collection are passed as string literals, so names with dots or dashes work where
// db.name would not parse.
QString collectionPrefix(const TableDesign& design) {
    return QStringLiteral("db.getSiblingDB(") + lit(design.schema) +
           QStringLiteral(").getCollection(") + lit(design.name) + u')';
}

} // namespace

// Builds one key document from all the keys. With btree, "a DESC, b" gives a the value -1 and b
// the value 1. Any other method is written as a quoted string for each key, and the direction is
// then ignored.
QString mongoCreateIndex(const IndexDesign& index, const TableDesign& design) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const bool btree = index.method == u"btree";
    QStringList entries;
    for (const QString& key : index.keys) {
        // One key may hold several fields separated by commas. A piece of nothing but spaces has
        // no words and is skipped, so it leaves no empty entry.
        for (const QString& piece : key.split(u',', Qt::SkipEmptyParts)) {
            const QStringList words = piece.split(space, Qt::SkipEmptyParts);
            if (words.isEmpty()) {
                continue;
            }
            const bool descending = words.size() > 1 && words[1].toUpper() == u"DESC";
            const QString value = btree ? (descending ? QStringLiteral("-1") : QStringLiteral("1"))
                                        : lit(index.method);
            entries << SQLQuote::identifier(words[0], SQLDialect::mongodb) + QStringLiteral(": ") +
                           value;
        }
    }
    QStringList options;
    // A blank name is left out, and MongoDB then makes one from the keys.
    const QString name = index.name.trimmed();
    if (!name.isEmpty()) {
        options << QStringLiteral("name: ") + lit(name);
    }
    if (index.isUnique) {
        options << QStringLiteral("unique: true");
    }
    QString command = collectionPrefix(design) + QStringLiteral(".createIndex({ ") +
                      entries.join(QStringLiteral(", ")) + QStringLiteral(" }");
    if (!options.isEmpty()) {
        command +=
            QStringLiteral(", { ") + options.join(QStringLiteral(", ")) + QStringLiteral(" }");
    }
    return command + u')';
}

// Indexes are dropped before new ones are made, so a replacement can reuse the old name. Both
// steps address the collection by its original name, and a draft without index changes gives an
// empty list.
QList<Statement> alterMongo(const TableDesign& original, const TableDesign& draft) {
    QList<Statement> list;
    for (const IndexDesign& index : draft.indexes) {
        // A set oid marks an index that exists on the server. One added and dropped again within
        // the draft has none, so neither loop writes it. The primary index is left out because
        // MongoDB doesn't let _id's index be dropped.
        if (index.isDropped && index.oid && !index.isPrimary) {
            appendStatement(collectionPrefix(original) + QStringLiteral(".dropIndex(") +
                                lit(index.name) + u')',
                            Statement::Target::index(index.id), list);
        }
    }
    for (const IndexDesign& index : draft.indexes) {
        if (!index.oid && !index.isDropped) {
            appendStatement(mongoCreateIndex(index, original), Statement::Target::index(index.id),
                            list);
        }
    }
    return list;
}

// The collection is created explicitly, so it exists even without indexes. The oid is not looked
// at here: each index not marked as dropped is written, including one taken from an existing
// table.
QList<Statement> createMongo(const TableDesign& design) {
    QList<Statement> list;
    appendStatement(QStringLiteral("db.getSiblingDB(") + lit(design.schema) +
                        QStringLiteral(").createCollection(") + lit(design.name) + u')',
                    Statement::Target::table(), list);
    for (const IndexDesign& index : design.indexes) {
        if (!index.isDropped) {
            appendStatement(mongoCreateIndex(index, design), Statement::Target::index(index.id),
                            list);
        }
    }
    return list;
}

} // namespace velto::StructureSQL
