#pragma once

// The schema digest: a compact text in the style of the engine's own DDL or shell that names
// the server, its types, one block per relation and its routines, within a budget of
// characters, with the relations the user's words mention first. Built from the catalog
// alone: no row data ever enters it.
//
// Pure functions over values; any thread.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/RedisFixedColumns.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace velto {

class SchemaBlockCache;

struct SchemaContext {
    QString text;
    std::int64_t relationCount = 0;
    std::int64_t omittedCount = 0;
    /// The quoted name of every relation whose block is in `text`.
    QSet<QString> described;
    DatabaseEngine engine;

    bool operator==(const SchemaContext&) const = default;

    /// The lower-cased words of a text: runs of letters, numbers and "_" (MentionScan, which
    /// also reads a text in parts and keeps only what could name a relation).
    static QSet<QString> mentionedWords(QStringView text);
    /// The relation's name (never its schema) is among the words, alone, with an "s" added,
    /// or without its final "s". Words must be lower-case.
    static bool isMentioned(const CatalogRelation& relation, const QSet<QString>& words);
    /// Whether `a` goes before `b`: mentioned first, then by search-path rank, then by name
    /// as a file browser sorts within one schema, else by schema name.
    static bool relationOrder(const CatalogRelation& a, const CatalogRelation& b,
                              const QSet<QString>& words, const QHash<QString, int>& schemaRanks);
    /// The digest within `budget` characters. A mentioned relation among the first 50 goes
    /// in even past the budget. With a cache, blocks rendered for the cache's catalog
    /// generation are reused.
    static SchemaContext build(const Catalog& catalog, const QSet<QString>& words,
                               std::int64_t budget, SchemaBlockCache* cache = nullptr);
    /// The blocks of at most 20 mentioned relations the digest does not describe, any
    /// schema; nothing when there are none.
    static std::optional<QString> supplement(const SchemaContext& digest, const Catalog& catalog,
                                             const QSet<QString>& words);

    /// One relation's block, by the catalog's engine; always ends in a line feed.
    static QString relationBlock(const CatalogRelation& relation, const Catalog& catalog);
    static QString mongoBlock(const CatalogRelation& relation, const Catalog& catalog);
    static QString redisBlock(const CatalogRelation& relation, const Catalog& catalog);
    /// 9999, 12k, 1.2M, 2.5B.
    static QString approximateCount(std::int64_t n);
    /// "key", "type", "ttl", "size", "value".
    static const QSet<QString>& redisFixedColumns() { return velto::redisFixedColumns(); }
};

/// Rendered relation blocks of one catalog generation, so a digest for other words only
/// re-sorts and re-counts. Not thread-safe: one owner.
class SchemaBlockCache {
public:
    /// Drops every block when the generation differs from the one the blocks belong to.
    void useGeneration(std::uint64_t generation);

private:
    friend struct SchemaContext;
    struct Entry {
        QString block;
        qsizetype length = 0;
    };
    std::optional<std::uint64_t> m_generation;
    QHash<OID, Entry> m_blocks;
};

} // namespace velto
