// Building the schema digest within its budget, and the supplement of a follow-up.

#include "VeltoCore/assistant/CharacterCount.h"
#include "VeltoCore/assistant/MentionScan.h"
#include "VeltoCore/assistant/SchemaContext.h"

#include "VeltoCore/tablequery/RelationNames.h"
#include "platform/FileBrowserOrder.h"
#include "sql/SQLQuote.h"

#include <algorithm>
#include <vector>

namespace velto {

namespace {

bool isWordCharacter(char32_t c) {
    return MentionScan::isWordCharacter(c);
}

// Calls f with each code point and the length of its UTF-16 form.
template <typename F>
void forEachCodePoint(QStringView text, F f) {
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end,
        // like any unpaired one, is passed on alone with its own value and a length of 1.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, text[i + 1]), text.sliced(i, 2));
            i += 2;
        } else {
            f(char32_t(c.unicode()), text.sliced(i, 1));
            ++i;
        }
    }
}

// The prefix also drops names such as pg_toast, whatever the engine. build keeps relations, types
// and routines only of schemas that pass; supplement doesn't ask.
bool isUserSchema(const QString& name) {
    return name != u"pg_catalog" && name != u"information_schema" && !name.startsWith(u"pg_");
}

// isMentioned compares against lower-case names, so build and supplement bring the caller's words
// to that form first; words that differ only in case fall together.
QSet<QString> lowered(const QSet<QString>& words) {
    QSet<QString> result;
    result.reserve(words.size());
    for (const QString& word : words) {
        result.insert(word.toLower());
    }
    return result;
}

QString firstOr(const QStringList& list, const QString& fallback) {
    return list.isEmpty() ? fallback : list.first();
}

// The version is read as a packed number for two engines: PostgreSQL 160004 gives 160004 / 10000 =
// 16 and a remainder of 4, so 16.4; SQLite 3045001 gives 3, 3045 % 1000 = 45 and 1, so 3.45.1. The
// others print serverName, then the first search-path entry, or a fixed fallback when the path is
// empty. The line opens with a comment marker, which is // for MongoDB and # for Redis.
QString headerLine(const Catalog& catalog) {
    const qint64 v = catalog.serverVersion;
    switch (catalog.engine) {
    case DatabaseEngine::postgres:
        return QStringLiteral("-- PostgreSQL %1.%2\n").arg(v / 10000).arg(v % 10000);
    case DatabaseEngine::mysql:
        return QStringLiteral("-- ") + catalog.serverName +
               QStringLiteral(" (MySQL protocol); current database: ") +
               firstOr(catalog.searchPath, QStringLiteral("none")) + u'\n';
    case DatabaseEngine::sqlite:
        return QStringLiteral("-- SQLite %1.%2.%3\n")
            .arg(v / 1000000)
            .arg((v / 1000) % 1000)
            .arg(v % 1000);
    case DatabaseEngine::mongodb:
        return QStringLiteral("// ") + catalog.serverName + QStringLiteral("; current database: ") +
               firstOr(catalog.searchPath, QStringLiteral("test")) + u'\n';
    case DatabaseEngine::mssql:
        return QStringLiteral("-- ") + catalog.serverName + QStringLiteral("; default schema: ") +
               firstOr(catalog.searchPath, QStringLiteral("dbo")) + u'\n';
    case DatabaseEngine::redis:
        return QStringLiteral("# ") + catalog.serverName + QStringLiteral("; current database: ") +
               firstOr(catalog.searchPath, QStringLiteral("db0")) + u'\n';
    }
    return QString();
}

// Enumerations and domains come out as DDL, composites and ranges as comment lines that give the
// name and kind but no fields or bounds.
QString typeLine(const CatalogType& type, const Catalog& catalog) {
    const QString q = SQLQuote::postgresIdentifier(type.schemaName) + u'.' +
                      SQLQuote::postgresIdentifier(type.name);
    switch (type.kind) {
    case CatalogTypeKind::enumeration: {
        QStringList labels;
        for (const QString& label : type.enumLabels) {
            labels << SQLQuote::postgresLiteral(label);
        }
        return QStringLiteral("CREATE TYPE ") + q + QStringLiteral(" AS ENUM (") +
               labels.join(QStringLiteral(", ")) + QStringLiteral(");\n");
    }
    case CatalogTypeKind::domain:
        if (catalog.engine == DatabaseEngine::mssql) {
            return QStringLiteral("CREATE TYPE ") +
                   SQLQuote::qualifiedName(type.schemaName, type.name, SQLDialect::mssql) +
                   QStringLiteral(" FROM ") + type.baseType.value_or(QStringLiteral("?")) +
                   QStringLiteral(";\n");
        }
        return QStringLiteral("CREATE DOMAIN ") + q + QStringLiteral(" AS ") +
               type.baseType.value_or(QStringLiteral("unknown")) + QStringLiteral(";\n");
    case CatalogTypeKind::composite:
        return QStringLiteral("-- type ") + q + QStringLiteral(" (composite)\n");
    case CatalogTypeKind::range:
        return QStringLiteral("-- type ") + q + QStringLiteral(" (range)\n");
    }
    return QString();
}

// Arguments and result go in as the catalog words them. Whatever kind isn't a procedure is written
// as a function with RETURNS; build has already left out aggregates.
QString routineLine(const CatalogFunction& function) {
    const bool procedure = function.kind == FunctionKind::procedure;
    QString line = QStringLiteral("-- ") +
                   (procedure ? QStringLiteral("procedure") : QStringLiteral("function")) + u' ' +
                   SQLQuote::postgresIdentifier(function.schemaName) + u'.' +
                   SQLQuote::postgresIdentifier(function.name) + u'(' + function.arguments + u')';
    if (!procedure) {
        line += QStringLiteral(" RETURNS ") + function.result;
    }
    return line + u'\n';
}

// A schema off the search path gets the largest int and so sorts after those on it; several such
// schemas tie here and are then ordered by name.
int rankOf(const QHash<QString, int>& ranks, const QString& schema) {
    return ranks.value(schema, std::numeric_limits<int>::max());
}

// The order of relationOrder with the mention test and the collation keys worked out once per
// relation rather than once per comparison.
struct Candidate {
    const CatalogRelation* relation;
    bool mentioned;
    int rank;
    QCollatorSortKey nameKey;
};

} // namespace

QSet<QString> SchemaContext::mentionedWords(QStringView text) {
    MentionScan scan;
    scan.add(text);
    return scan.finish();
}

// For a relation orders, the words orders, orderss and order match; for user, the words user and
// users do. A name with a space or hyphen, such as order-items, never matches, because the words
// are runs of word characters and cannot hold such a name whole.
bool SchemaContext::isMentioned(const CatalogRelation& relation, const QSet<QString>& words) {
    const QString name = relation.name.toLower();
    if (name.isEmpty()) {
        return false;
    }
    bool allWordCharacters = true;
    forEachCodePoint(name, [&](char32_t c, QStringView) {
        allWordCharacters = allWordCharacters && isWordCharacter(c);
    });
    if (!allWordCharacters) {
        return false;
    }
    if (words.contains(name) || words.contains(name + u's')) {
        return true;
    }
    return name.endsWith(u's') && words.contains(name.chopped(1));
}

// Mention outweighs rank, and rank outweighs name. Two relations equal in all of these give false
// both ways round, as a sort needs of its comparison. build doesn't call this but repeats the
// order on keys worked out beforehand, so a change here has to be made in its comparison too.
bool SchemaContext::relationOrder(const CatalogRelation& a, const CatalogRelation& b,
                                  const QSet<QString>& words,
                                  const QHash<QString, int>& schemaRanks) {
    const bool aMentioned = isMentioned(a, words);
    const bool bMentioned = isMentioned(b, words);
    if (aMentioned != bMentioned) {
        return aMentioned;
    }
    if (!schemaRanks.isEmpty()) {
        const int aRank = rankOf(schemaRanks, a.schemaName);
        const int bRank = rankOf(schemaRanks, b.schemaName);
        if (aRank != bRank) {
            return aRank < bRank;
        }
    }
    if (a.schemaName == b.schemaName) {
        static const QCollator collator = fileBrowserCollator();
        return collator.compare(a.name, b.name) < 0;
    }
    return a.schemaName < b.schemaName;
}

void SchemaBlockCache::useGeneration(std::uint64_t generation) {
    // An empty m_generation differs from any number, so the first call also records its
    // generation. build never compares generations itself: the owner must call this before
    // building from a changed catalog, or blocks of the old one are found again by oid.
    if (m_generation != generation) {
        m_blocks.clear();
        m_generation = generation;
    }
}

// The text is put together from head, relation blocks, routine lines and closing notes, while
// total tracks the characters spent. The head is counted but never cut, so a long one leaves less
// for the rest, and routines get only what the relations leave over.
SchemaContext SchemaContext::build(const Catalog& catalog, const QSet<QString>& givenWords,
                                   std::int64_t budget, SchemaBlockCache* cache) {
    const QSet<QString> words = lowered(givenWords);
    QSet<QString> userSchemas;
    for (const CatalogSchema& schema : catalog.schemas) {
        if (isUserSchema(schema.name)) {
            userSchemas.insert(schema.name);
        }
    }

    QString head = headerLine(catalog);
    if (catalog.engine == DatabaseEngine::postgres && !catalog.searchPath.isEmpty()) {
        head += QStringLiteral("-- search_path: ") + catalog.searchPath.join(QStringLiteral(", ")) +
                u'\n';
    }
    if (!catalog.extensions.isEmpty()) {
        QList<CatalogExtension> extensions = catalog.extensions;
        std::stable_sort(extensions.begin(), extensions.end(),
                         [](const auto& a, const auto& b) { return a.name < b.name; });
        QStringList items;
        for (const CatalogExtension& extension : extensions) {
            items << extension.name + u' ' + extension.version;
        }
        head += QStringLiteral("-- extensions: ") + items.join(QStringLiteral(", ")) + u'\n';
    }
    QList<CatalogType> types;
    for (const CatalogType& type : catalog.types) {
        if (userSchemas.contains(type.schemaName)) {
            types << type;
        }
    }
    std::stable_sort(types.begin(), types.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const CatalogType& type : types) {
        head += typeLine(type, catalog);
    }

    QHash<QString, int> ranks;
    for (int i = 0; i < catalog.searchPath.size(); ++i) {
        // The first place counts when a schema is listed twice: the path a, b, a gives a rank 0
        // and b rank 1.
        if (!ranks.contains(catalog.searchPath[i])) {
            ranks.insert(catalog.searchPath[i], i);
        }
    }
    static const QCollator collator = fileBrowserCollator();
    std::vector<Candidate> candidates;
    candidates.reserve(size_t(catalog.relations.size()));
    for (const CatalogRelation& relation : catalog.relations) {
        if (userSchemas.contains(relation.schemaName) && !relation.isPartition &&
            relation.kind != RelationKind::sequence) {
            candidates.push_back(Candidate{&relation, isMentioned(relation, words),
                                           rankOf(ranks, relation.schemaName),
                                           collator.sortKey(relation.name)});
        }
    }
    // The hash's order is arbitrary; ties the collation leaves fall back to plain text so
    // that two builds of one catalog agree.
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.mentioned != b.mentioned) {
            return a.mentioned;
        }
        if (!ranks.isEmpty() && a.rank != b.rank) {
            return a.rank < b.rank;
        }
        if (a.relation->schemaName == b.relation->schemaName) {
            const int order = a.nameKey.compare(b.nameKey);
            if (order != 0) {
                return order < 0;
            }
            return a.relation->name < b.relation->name;
        }
        return a.relation->schemaName < b.relation->schemaName;
    });

    SchemaContext digest;
    digest.engine = catalog.engine;
    std::int64_t total = CharacterCount::of(head);
    QString relationsText;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& candidate = candidates[i];
        QString block;
        qsizetype length = 0;
        if (cache) {
            // The key is the oid alone, so the cache must belong to this very catalog's
            // generation. The character count is stored with the block, so a hit needs neither
            // rendering nor counting.
            auto it = cache->m_blocks.find(candidate.relation->oid);
            if (it == cache->m_blocks.end()) {
                QString rendered = relationBlock(*candidate.relation, catalog);
                const qsizetype count = CharacterCount::of(rendered);
                it = cache->m_blocks.insert(candidate.relation->oid,
                                            SchemaBlockCache::Entry{std::move(rendered), count});
            }
            block = it->block;
            length = it->length;
        } else {
            block = relationBlock(*candidate.relation, catalog);
            length = CharacterCount::of(block);
        }
        // With a budget of 1000, a head of 400 and blocks of 300, 250 and 200, the total goes to
        // 700 and 950, and the third, at 1150, ends the loop unless it is mentioned. Stopping is
        // enough because mentioned relations sort first: after an unmentioned one, or from index
        // 50 on, no exception can follow. A smaller later block isn't tried, so the relations
        // described are the first of the order, without gaps.
        if (total + length > budget && !(candidate.mentioned && i < 50)) {
            break;
        }
        relationsText += block;
        total += length;
        // supplement looks up the same quotedName to tell which relations the digest already
        // holds, so a name goes in only together with its block.
        digest.described.insert(quotedName(*candidate.relation));
        ++digest.relationCount;
    }
    digest.omittedCount = std::int64_t(candidates.size()) - digest.relationCount;

    QList<CatalogFunction> routines;
    for (const CatalogFunction& function : catalog.functions) {
        if (userSchemas.contains(function.schemaName) && function.kind != FunctionKind::aggregate) {
            routines << function;
        }
    }
    std::stable_sort(routines.begin(), routines.end(), [](const auto& a, const auto& b) {
        return a.schemaName != b.schemaName ? a.schemaName < b.schemaName : a.name < b.name;
    });
    QString routinesText;
    for (qsizetype i = 0; i < std::min<qsizetype>(routines.size(), 300); ++i) {
        const QString line = routineLine(routines[i]);
        const qsizetype length = CharacterCount::of(line);
        // Routines get no exception for mentions. Once mentioned relations have taken total past
        // the budget, the first line ends the loop. Routines left out, here or beyond the 300th,
        // aren't reported in the text.
        if (total + length > budget) {
            break;
        }
        routinesText += line;
        total += length;
    }

    digest.text = head + u'\n' + relationsText + routinesText;
    if (digest.omittedCount > 0) {
        digest.text += QStringLiteral("\n-- %1 more relation%2 omitted for length.\n")
                           .arg(digest.omittedCount)
                           .arg(digest.omittedCount == 1 ? QString() : QStringLiteral("s"));
    }
    if (!catalog.detailsLoaded) {
        digest.text += QStringLiteral(
            "\n-- Column details were still loading; some tables may be incomplete.\n");
    }
    return digest;
}

// The result is bounded by the number of blocks, not by characters. Partitions and sequences are
// skipped as in build, but schemas aren't filtered, so a mentioned system relation can come in
// that the digest would never hold.
std::optional<QString> SchemaContext::supplement(const SchemaContext& digest,
                                                 const Catalog& catalog,
                                                 const QSet<QString>& givenWords) {
    if (givenWords.isEmpty()) {
        return std::nullopt;
    }
    const QSet<QString> words = lowered(givenWords);
    QList<QPair<QString, const CatalogRelation*>> chosen;
    for (const CatalogRelation& relation : catalog.relations) {
        if (relation.isPartition || relation.kind == RelationKind::sequence ||
            !isMentioned(relation, words)) {
            continue;
        }
        QString name = quotedName(relation);
        if (!digest.described.contains(name)) {
            chosen.push_back({std::move(name), &relation});
        }
    }
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    // The sort decides which 20 are kept: of 25 chosen, the last five by quoted name are dropped
    // without a note, and the outcome doesn't hang on the order of the catalog's relations.
    std::sort(chosen.begin(), chosen.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QString text;
    for (qsizetype i = 0; i < std::min<qsizetype>(chosen.size(), 20); ++i) {
        text += relationBlock(*chosen[i].second, catalog);
    }
    return text;
}

} // namespace velto
