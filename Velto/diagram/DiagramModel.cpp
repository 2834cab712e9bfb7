#include "Velto/diagram/DiagramModel.h"

#include "Velto/query/QueryViewTexts.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/diagram/DiagramLayout.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/FileNames.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "sql/SQLQuote.h"

#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace velto {

namespace {

constexpr double newTablesGap = 80;

// Below this many relations the graph, cards and layout are built on the calling thread
// alone: at 2,000 tables the pool took as long and half as much CPU again, at 5,000 it
// took two thirds of the time.
constexpr qsizetype serialBelow = 4000;

QString positionEntryKey(const DiagramGraph::Table& t) {
    return SQLQuote::postgresQualifiedName(t.schema, t.name);
}

} // namespace

DiagramModel::DiagramModel(std::shared_ptr<DatabaseSession> session, QString schema,
                           UserDefaults* defaults, QObject* parent)
    : QObject(parent), m_session(std::move(session)),
      m_defaults(defaults ? *defaults : UserDefaults::standard()), m_schema(std::move(schema)) {
    reload(false);
}

DiagramModel::DiagramModel(ConnectionProfile profile, std::shared_ptr<const Catalog> catalog,
                           QString schema, UserDefaults* defaults, QObject* parent)
    : QObject(parent), m_heldProfile(std::move(profile)), m_heldCatalog(std::move(catalog)),
      m_defaults(defaults ? *defaults : UserDefaults::standard()), m_schema(std::move(schema)) {
    reload(false);
}

std::shared_ptr<const Catalog> DiagramModel::catalog() const {
    return m_session ? m_session->catalog() : m_heldCatalog;
}

ConnectionProfile DiagramModel::profile() const {
    return m_session ? m_session->profile() : m_heldProfile;
}

void DiagramModel::setHeldCatalog(std::shared_ptr<const Catalog> catalog) {
    m_heldCatalog = std::move(catalog);
}

void DiagramModel::setSchema(const QString& schema) {
    if (schema == m_schema) {
        return;
    }
    m_schema = schema;
    emit schemaChanged();
    reload(false);
}

void DiagramModel::setSelection(std::optional<OID> oid) {
    if (oid == m_selection) {
        return;
    }
    m_selection = oid;
    emit selectionChanged();
    bumpRevision();
}

void DiagramModel::setDetail(Detail detail) {
    if (detail == m_detail) {
        return;
    }
    m_detail = detail;
    emit detailChanged();
    setCards(makeCards());
    bumpRevision();
}

void DiagramModel::setSearch(const QString& search) {
    if (search == m_search) {
        return;
    }
    m_search = search;
    emit searchChanged();
    bumpRevision();
}

void DiagramModel::setZoomRequest(std::optional<ZoomRequest> request) {
    if (request == m_zoomRequest) {
        return;
    }
    m_zoomRequest = request;
    emit zoomRequestChanged();
}

void DiagramModel::setRevealRequest(std::optional<OID> oid) {
    if (oid == m_revealRequest) {
        return;
    }
    m_revealRequest = oid;
    emit revealRequestChanged();
}

void DiagramModel::setError(std::optional<QString> error) {
    if (error == m_error) {
        return;
    }
    if (!error) {
        m_failedPath.clear();
    }
    m_error = std::move(error);
    emit errorChanged();
}

void DiagramModel::bumpRevision() {
    ++m_revision;
    emit revisionChanged();
}

void DiagramModel::setPositions(QHash<OID, QPointF> positions) {
    m_positions = std::move(positions);
    emit positionsChanged();
}

QList<QSizeF> DiagramModel::cardSizes() const {
    QList<QSizeF> out;
    out.reserve(m_cards.size());
    for (const auto& card : m_cards) {
        out.append(card.size);
    }
    return out;
}

const DiagramCard* DiagramModel::card(OID oid) const {
    const auto* table = m_graph.table(oid);
    if (!table) {
        return nullptr;
    }
    // Between a new graph and its cards the two lists may not match yet.
    const qsizetype i = table - m_graph.tables().constData();
    return i < m_cards.size() && m_cards[i].table().oid == oid ? &m_cards[i] : nullptr;
}

void DiagramModel::reload(bool keepPositions) {
    const auto catalog = this->catalog();
    if (!catalog || !catalog->detailsLoaded) {
        m_cards.clear(); // they refer to the graph's tables
        m_graph = DiagramGraph();
        emit graphChanged();
        emit cardsChanged();
        bumpRevision();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const SerialHere serial(catalog->relations.size() < serialBelow);
    DiagramGraph graph(*catalog, m_schema);
    if (!(graph == m_graph)) {
        // The cards refer to the old graph's tables: they go first.
        m_cards.clear();
        m_graph = std::move(graph);
        emit graphChanged();
    }

    // Every table of the graph gets a card, so the graph says which positions still count.
    QHash<OID, QPointF> base;
    if (keepPositions) {
        for (auto it = m_positions.constBegin(); it != m_positions.constEnd(); ++it) {
            if (m_graph.table(it.key())) {
                base.insert(it.key(), it.value());
            }
        }
    }
    if (base.isEmpty()) {
        base = storedPositions();
    }
    if (base.isEmpty()) {
        // The layout's order needs no sizes: it is worked out while the cards are measured.
        DiagramLayout::Plan plan;
        QList<DiagramCard> cards;
        alongside([&] { plan = DiagramLayout::plan(m_graph); }, [&] { cards = makeCards(); });
        // Announced only once the plan is done: a listener must not meet the graph in use.
        setCards(std::move(cards));
        setPositions(DiagramLayout::place(plan, cardSizes()));
    } else {
        setCards(makeCards());
        QList<DiagramGraph::Table> fresh;
        QSet<OID> freshOIDs;
        for (const auto& t : m_graph.tables()) {
            if (!base.contains(t.oid)) {
                fresh.append(t);
                freshOIDs.insert(t.oid);
            }
        }
        if (!fresh.isEmpty()) {
            double bottom = std::numeric_limits<double>::lowest();
            for (auto it = base.constBegin(); it != base.constEnd(); ++it) {
                const auto* c = card(it.key());
                const double height = c ? c->size.height() : 0;
                bottom = std::max(bottom, it->y() + height);
            }
            QList<DiagramGraph::Edge> freshEdges;
            for (const auto& e : m_graph.edges()) {
                if (freshOIDs.contains(e.from)) {
                    freshEdges.append(e);
                }
            }
            QHash<OID, QSizeF> freshSizes;
            for (OID oid : std::as_const(freshOIDs)) {
                if (const auto* c = card(oid)) {
                    freshSizes.insert(oid, c->size);
                }
            }
            const auto placed = DiagramLayout::arrange(fresh, freshEdges, freshSizes);
            for (auto it = placed.constBegin(); it != placed.constEnd(); ++it) {
                base.insert(it.key(), it.value() + QPointF(0, bottom + newTablesGap));
            }
        }
        setPositions(std::move(base));
    }
    if (m_selection && !card(*m_selection)) {
        setSelection(std::nullopt);
    }
    bumpRevision();
    logBuild(start);
}

void DiagramModel::setCards(QList<DiagramCard> cards) {
    m_cards = std::move(cards);
    emit cardsChanged();
}

QList<DiagramCard> DiagramModel::makeCards() const {
    const auto& tables = m_graph.tables();
    const auto& edges = m_graph.edges();
    // Only the linked columns a card does not already show as keys matter to it. On the
    // referencing side every linked column is one of the table's foreign-key columns (the
    // graph marks them from the same constraints) or none of its columns, so only the
    // referenced side is looked up, and only for cards that pick keys at all. Edges are read
    // in parallel; what they find is few.
    const SerialHere serial(tables.size() < serialBelow); // as reload() does, for setDetail()
    const bool keysOnly = m_detail == Detail::keys;
    std::vector<char> readsLinked(size_t(tables.size()), 0);
    bool anyReadsLinked = false;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        readsLinked[size_t(i)] = DiagramCard::readsLinked(tables[i], keysOnly);
        anyReadsLinked = anyReadsLinked || readsLinked[size_t(i)];
    }
    constexpr qsizetype edgeGrain = 2048;
    std::vector<std::vector<std::pair<OID, qint16>>> found(
        size_t((edges.size() + edgeGrain - 1) / edgeGrain));
    forEachChunk(anyReadsLinked ? edges.size() : 0, edgeGrain, [&](qsizetype begin, qsizetype end) {
        auto& out = found[size_t(begin / edgeGrain)];
        for (qsizetype k = begin; k < end; ++k) {
            const auto& e = edges[k];
            const auto* t = m_graph.table(e.to);
            if (!t || !readsLinked[size_t(t - tables.constData())]) {
                continue;
            }
            const auto& columns = t->columns;
            for (qint16 number : e.toColumns) {
                qsizetype i = 0;
                while (i < columns.size() && columns.number(i) != number) {
                    ++i;
                }
                if (i == columns.size() || !(columns.isPrimaryKey(i) || columns.isForeignKey(i))) {
                    out.emplace_back(e.to, number);
                }
            }
        }
    });
    QHash<OID, QSet<qint16>> linked;
    for (const auto& part : found) {
        for (const auto& [oid, number] : part) {
            linked[oid].insert(number);
        }
    }
    static const QSet<qint16> kNone;
    auto linkedTo = [&](OID oid) -> const QSet<qint16>& {
        const auto extra = linked.constFind(oid);
        return extra == linked.constEnd() ? kNone : extra.value();
    };
    // Cards are measured in parallel from the characters measured so far; the few that need
    // a new one are made here afterwards.
    DiagramCard::prepareMeasuring();
    std::vector<char> unmeasured(size_t(tables.size()), 0);
    QList<DiagramCard> cards = parallelList<DiagramCard>(tables.size(), 512, [&](qsizetype i) {
        DiagramCard::fetchAhead(tables, i);
        const auto& t = tables[i];
        if (auto card = DiagramCard::fromMeasured(t, keysOnly, linkedTo(t.oid))) {
            return std::move(*card);
        }
        unmeasured[size_t(i)] = 1;
        return DiagramCard();
    });
    for (qsizetype i = 0; i < tables.size(); ++i) {
        if (unmeasured[size_t(i)]) {
            cards[i] = DiagramCard(tables[i], keysOnly, linkedTo(tables[i].oid));
        }
    }
    return cards;
}

void DiagramModel::arrange() {
    const SerialHere serial(m_graph.tables().size() < serialBelow);
    setPositions(DiagramLayout::place(DiagramLayout::plan(m_graph), cardSizes()));
    savePositions();
    bumpRevision();
    if (m_zoomRequest != ZoomRequest::overview) {
        setZoomRequest(ZoomRequest::overview);
    }
}

void DiagramModel::move(OID oid, QPointF point) {
    m_positions.insert(oid, point);
    emit positionsChanged();
    bumpRevision();
}

QString DiagramModel::positionsKey() const {
    const ConnectionProfile p = profile();
    QString database = p.database;
    if (m_session && m_session->info()) {
        database = m_session->info()->database;
    }
    QString key = QStringLiteral("Diagram.") + p.host + QLatin1Char(':') + QString::number(p.port) +
                  QLatin1Char('/') + database + QLatin1Char('.') + m_schema;
    if (p.filePath && !p.filePath->isEmpty()) {
        key += QLatin1Char('@') + *p.filePath;
    }
    return key;
}

QHash<OID, QPointF> DiagramModel::storedPositions() const {
    const auto stored = m_defaults.objectValue(positionsKey());
    if (!stored || !stored->is_object()) {
        return {};
    }
    for (const auto& [name, value] : stored->items()) {
        if (!value.is_array()) {
            return {};
        }
        for (const auto& n : value) {
            if (!n.is_number()) {
                return {};
            }
        }
    }
    QHash<OID, QPointF> out;
    for (const auto& t : m_graph.tables()) {
        const auto entry = stored->find(positionEntryKey(t).toStdString());
        if (entry != stored->end() && entry->size() == 2) {
            out.insert(t.oid, QPointF((*entry)[0].get<double>(), (*entry)[1].get<double>()));
        }
    }
    return out;
}

void DiagramModel::savePositions() {
    UserDefaults::Value entry = UserDefaults::Value::object();
    for (const auto& t : m_graph.tables()) {
        const auto p = m_positions.constFind(t.oid);
        if (p != m_positions.constEnd()) {
            entry[positionEntryKey(t).toStdString()] = {p->x(), p->y()};
        }
    }
    m_defaults.set(positionsKey(), std::move(entry));
}

std::optional<QRectF> DiagramModel::frame(OID oid) const {
    const auto p = m_positions.constFind(oid);
    const auto* c = card(oid);
    if (p == m_positions.constEnd() || !c) {
        return std::nullopt;
    }
    return QRectF(*p, c->size);
}

QRectF DiagramModel::bounds() const {
    QRectF out;
    for (const auto& t : m_graph.tables()) {
        if (const auto f = frame(t.oid)) {
            out = out.isNull() ? *f : out.united(*f);
        }
    }
    return out;
}

QSet<OID> DiagramModel::matches() const {
    QSet<OID> out;
    if (m_search.isEmpty()) {
        return out;
    }
    for (const auto& t : m_graph.tables()) {
        if (t.name.contains(m_search, Qt::CaseInsensitive)) {
            out.insert(t.oid);
        }
    }
    return out;
}

QStringList DiagramModel::schemaNames() const {
    QStringList out;
    const auto catalog = this->catalog();
    if (!catalog) {
        return out;
    }
    for (const auto& s : catalog->schemas) {
        if (s.name == u"pg_catalog" || s.name == u"information_schema" ||
            s.name.startsWith(u"pg_")) {
            continue;
        }
        out.append(s.name);
    }
    return out;
}

QString DiagramModel::proposedImageName(bool pdf) const {
    return FileNames::safeFileName(m_schema, pdf ? QStringLiteral(" diagram.pdf")
                                                 : QStringLiteral(" diagram.png"));
}

QString DiagramModel::proposedMermaidName() const {
    return FileNames::safeFileName(m_schema, QStringLiteral(".mmd"));
}

void DiagramModel::saveImage(bool pdf) {
    if (!chooseFile) {
        return;
    }
    QPointer<DiagramModel> self(this);
    chooseFile(proposedImageName(pdf),
               pdf ? QStringLiteral("PDF document (*.pdf)") : QStringLiteral("PNG image (*.png)"),
               [self, pdf](const QString& path) {
                   if (!self || path.isEmpty() || !self->render) {
                       return;
                   }
                   if (const auto data = self->render(pdf)) {
                       self->writeFile(path, *data);
                   }
               });
}

void DiagramModel::saveMermaid() {
    if (!chooseFile) {
        return;
    }
    QPointer<DiagramModel> self(this);
    chooseFile(proposedMermaidName(), QStringLiteral("Mermaid diagram (*.mmd)"),
               [self](const QString& path) {
                   if (self && !path.isEmpty()) {
                       self->writeFile(path, self->m_graph.mermaid().toUtf8());
                   }
               });
}

void DiagramModel::writeFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        m_failedPath = path;
        setError(file.errorString());
    }
}

void DiagramModel::logBuild(std::chrono::steady_clock::time_point start) const {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    qCInfo(Logging::category("Diagram"), "Diagram of %ld tables built in %s",
           long(m_graph.tables().size()), qPrintable(QueryViewTexts::formatElapsed(elapsed)));
}

} // namespace velto
