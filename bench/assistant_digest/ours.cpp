// "digest": a 5,000-table catalog, one digest built, then digests for other words with the
// blocks cached for the catalog's generation. "segments": the answer fed in 8,000 pieces,
// its segments read after every piece as a view reads them (the finished ones and the open
// ones).

#include "Answer.h"

#include "VeltoCore/assistant/AssistantSegment.h"
#include "VeltoCore/assistant/SchemaContext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace velto;

namespace {

Catalog bigCatalog() {
    Catalog catalog(160004, QStringLiteral("app"), {QStringLiteral("public")});
    catalog.schemas = {CatalogSchema{1, QStringLiteral("public"), {}, {}}};
    catalog.detailsLoaded = true;
    for (OID oid = 1000; oid < 6000; ++oid) {
        CatalogRelation r;
        r.oid = oid;
        r.schemaName = QStringLiteral("public");
        r.name = QStringLiteral("table_%1").arg(oid);
        r.estimatedRows = oid * 37;
        catalog.relations.insert(oid, r);
        QList<CatalogColumn> columns;
        for (int c = 0; c < 8; ++c) {
            CatalogColumn column;
            column.name = QStringLiteral("column_%1").arg(c);
            column.typeName = c % 2 ? QStringLiteral("integer") : QStringLiteral("text");
            column.isNotNull = c == 0;
            columns << column;
        }
        catalog.columns.insert(oid, columns);
        catalog.constraints.insert(oid, {CatalogConstraint{oid,
                                                           oid,
                                                           r.name + QStringLiteral("_pkey"),
                                                           ConstraintKind::primaryKey,
                                                           {1},
                                                           {},
                                                           {},
                                                           QStringLiteral("PRIMARY KEY (column_0)"),
                                                           {}}});
    }
    return catalog;
}

int digest() {
    const Catalog catalog = bigCatalog();
    SchemaBlockCache cache;
    cache.useGeneration(1);
    SchemaContext::build(catalog, {QStringLiteral("orders")}, 120000, &cache);
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const QSet<QString> words = {QStringLiteral("table_%1").arg(1000 + i * 331),
                                     QStringLiteral("word%1").arg(i)};
        const double start = bench_assistant::threadSeconds();
        const SchemaContext context = SchemaContext::build(catalog, words, 120000, &cache);
        times.push_back(bench_assistant::threadSeconds() - start);
        if (context.relationCount == 0) {
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("result: digest_ms %.4f\n", times[times.size() / 2] * 1000);
    return 0;
}

int segments() {
    const QStringList pieces = bench_assistant::pieces(bench_assistant::answer(), 8000);
    const double start = bench_assistant::threadSeconds();
    AssistantSegmentParser parser;
    qsizetype count = 0;
    for (const QString& piece : pieces) {
        parser.append(piece);
        count = parser.finished().size() + parser.open().size();
    }
    const double seconds = bench_assistant::threadSeconds() - start;
    std::printf("result: segments %lld\nresult: fed_ms %.4f\n", (long long)count, seconds * 1000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "digest") == 0) {
        return digest();
    }
    return segments();
}
