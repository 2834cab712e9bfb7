/*
 * Decides the words of the empty workspace page from the engine, the model's selected schema and
 * the session's catalog. subtitle() prefers the counts already held in the session's listing and
 * falls back to catalogSummary(), which walks the catalog's relations itself; both end in
 * summaryOf(), so the wording is the same either way. rows() depends on the engine alone, and its
 * order is the order in which the page shows the rows.
 */
#include "Velto/workspace/EmptyWorkspaceContent.h"
#include "Velto/workspace/ShortcutGlyphs.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/CatalogListing.h"

namespace velto::EmptyWorkspaceContent {

namespace {

// The table count is always given, even as "0 tables", while views are named only when there are
// some. One table and two views read "1 table · 2 views".
QString summaryOf(qsizetype tables, qsizetype views, DatabaseEngine engine) {
    const QString noun = engine == DatabaseEngine::mongodb ? QStringLiteral("collection")
                         : engine == DatabaseEngine::redis ? QStringLiteral("key pattern")
                                                           : QStringLiteral("table");
    QStringList parts{QString::number(tables) + ' ' + noun + (tables == 1 ? "" : "s")};
    if (views > 0) {
        parts.append(QString::number(views) + QStringLiteral(" view") + (views == 1 ? "" : "s"));
    }
    return parts.join(QStringLiteral(" · "));
}

/// catalogSummary from the session's listing, which counted each schema's relations off the
/// main thread: walking 20,000 relations at each catalog change took milliseconds.
QString listedSummary(const CatalogListing& listing, const QString& schema, DatabaseEngine engine) {
    for (const CatalogListing::Schema& s : listing.schemas) {
        if (s.schema.name == schema) {
            return summaryOf(s.tables, s.views, engine);
        }
    }
    // A schema the listing doesn't have gives empty text, which subtitle() then leaves out along
    // with its separator.
    return {};
}

} // namespace

QString catalogSummary(const Catalog* catalog, const QString& schema, DatabaseEngine engine) {
    if (!catalog) {
        return {};
    }
    const CatalogSchema* found = nullptr;
    // Relations refer to their schema by OID, so the name is first resolved to a schema. An
    // unknown name gives empty text, not a count of zero.
    for (const CatalogSchema& s : catalog->schemas) {
        if (s.name == schema) {
            found = &s;
            break;
        }
    }
    if (!found) {
        return {};
    }
    int tables = 0;
    int views = 0;
    // Counted, not sorted: sorting a big schema's names took longer than a frame.
    for (const CatalogRelation& r : std::as_const(catalog->relations)) {
        // Partitions are left out, so a table split into 12 of them doesn't add 12 to the count.
        if (r.schemaOID != found->oid || r.isPartition) {
            continue;
        }
        CatalogListing::count(r.kind, tables, views);
    }
    return summaryOf(tables, views, engine);
}

QString subtitle(const WorkspaceModel& model) {
    const auto& session = *model.session();
    QStringList parts;
    const auto listing = session.catalogListing();
    // The catalog is walked only while the session has no listing yet.
    const QString summary =
        listing ? listedSummary(*listing, model.selectedSchema(), session.profile().engine())
                : catalogSummary(session.catalog().get(), model.selectedSchema(),
                                 session.profile().engine());
    // Joining only the non-empty parts avoids a stray separator: "public" with three tables gives
    // "public · 3 tables", and an unknown schema gives just its name.
    for (const QString& part : {model.selectedSchema(), summary}) {
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    return parts.join(QStringLiteral(" · "));
}

// Titles have to differ within one engine's rows, because the page finds the row to focus again by
// its title. The Action value, not the text, decides what a click does.
QList<Row> rows(DatabaseEngine engine) {
    const bool mongo = engine == DatabaseEngine::mongodb;
    const bool redis = engine == DatabaseEngine::redis;
    QList<Row> out;
    out.append({Action::open,
                mongo   ? QStringLiteral("Open Collection…")
                : redis ? QStringLiteral("Open Keys…")
                        : QStringLiteral("Open Table…"),
                mongo   ? QStringLiteral("Jump to any collection or view by name")
                : redis ? QStringLiteral("Jump to any key pattern by name")
                        : QStringLiteral("Jump to any table or view by name"),
                QStringLiteral("magnifyingglass"), linuxShortcuts(QStringLiteral("⌘P"))});
    // The SQL text is the default for every engine that isn't named below.
    QString queryDetail = QStringLiteral("A SQL editor, with completion");
    if (mongo) {
        queryDetail = QStringLiteral("A mongosh editor, with completion");
    } else if (engine == DatabaseEngine::mssql) {
        queryDetail = QStringLiteral("A T-SQL editor, with completion");
    } else if (redis) {
        queryDetail = QStringLiteral("Commands as redis-cli takes them, with completion");
    }
    out.append({Action::newQuery, QStringLiteral("New Query"), queryDetail,
                QStringLiteral("square.and.pencil"), linuxShortcuts(QStringLiteral("⌘T"))});
    // SQLite and MongoDB get no activity row. Together with the Redis exception for the diagram,
    // those three engines have three rows each and the others four.
    if (engine != DatabaseEngine::sqlite && !mongo) {
        QString detail = QStringLiteral("Sessions, locks and long transactions");
        if (engine == DatabaseEngine::mssql) {
            detail = QStringLiteral("Sessions, blocking, locks and the costliest queries");
        } else if (redis) {
            detail = QStringLiteral("Connected clients and what they’re running");
        }
        out.append({Action::activity, QStringLiteral("Activity"), detail,
                    QStringLiteral("waveform.path.ecg"), linuxShortcuts(QStringLiteral("⇧⌘A"))});
    }
    // Redis is the one engine without a diagram row.
    if (!redis) {
        out.append({Action::diagram, QStringLiteral("Diagram"),
                    mongo ? QStringLiteral("Collections and their fields")
                          : QStringLiteral("Tables and how they reference each other"),
                    QStringLiteral("point.3.connected.trianglepath.dotted"),
                    linuxShortcuts(QStringLiteral("⌥⌘D"))});
    }
    return out;
}

} // namespace velto::EmptyWorkspaceContent
