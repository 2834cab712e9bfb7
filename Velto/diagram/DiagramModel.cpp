/*
 * Keeps the state of one schema's diagram and runs its builds and exports. startBuild() builds at
 * once for a small catalog and on the pool for a big one; either way the result goes through
 * install(), which puts graph, cards and positions in place together and then announces them. Each
 * startBuild() raises a ticket, by which a result that arrives late is told from the current one
 * and dropped. Exports pass through runExport() and finishExport(), which apply a result only
 * while the model lives.
 */
#include "Velto/diagram/DiagramModel.h"

#include "Velto/diagram/DiagramBuild.h"
#include "Velto/query/QueryViewTexts.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "platform/FileNames.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QPointer>
#include <QSaveFile>

#include <exception>
#include <mutex>

namespace velto {

namespace {

// What a new graph replaces, let go of on the pool: freeing tens of thousands of tables,
// their cards and their geometry takes longer than a frame.
struct Retired {
    DiagramGraph graph;
    QList<DiagramCard> cards;
    QHash<OID, QPointF> positions;
    std::shared_ptr<const DiagramGeometry> geometry;
};

} // namespace

// How a build on the pool reads the model's stored entry: only while the model lives, which
// its destructor waits for. The store outlives the model by the constructor's contract.
struct DiagramModel::StoredEntry {
    // Held for the whole of a read, so that the destructor cannot finish while a build is using
    // the store.
    std::mutex mutex;
    UserDefaults* defaults = nullptr; ///< none once the model is gone
};

DiagramModel::DiagramModel(std::shared_ptr<DatabaseSession> session, QString schema,
                           UserDefaults* defaults, QObject* parent)
    : QObject(parent), m_session(std::move(session)),
      m_defaults(defaults ? *defaults : UserDefaults::standard()), m_schema(std::move(schema)),
      m_storedEntry(std::make_shared<StoredEntry>()) {
    // Must be set before reload(), whose build may read the stored positions through this entry.
    m_storedEntry->defaults = &m_defaults;
    reload(false);
}

DiagramModel::DiagramModel(ConnectionProfile profile, std::shared_ptr<const Catalog> catalog,
                           QString schema, UserDefaults* defaults, QObject* parent)
    : QObject(parent), m_heldProfile(std::move(profile)), m_heldCatalog(std::move(catalog)),
      m_defaults(defaults ? *defaults : UserDefaults::standard()), m_schema(std::move(schema)),
      m_storedEntry(std::make_shared<StoredEntry>()) {
    m_storedEntry->defaults = &m_defaults;
    reload(false);
}

DiagramModel::~DiagramModel() {
    // Waits for a read under way. A build that reads later finds no store and goes on as if
    // nothing were stored.
    std::lock_guard lock(m_storedEntry->mutex);
    m_storedEntry->defaults = nullptr;
}

std::shared_ptr<const Catalog> DiagramModel::catalog() const {
    return m_session ? m_session->catalog() : m_heldCatalog;
}

ConnectionProfile DiagramModel::profile() const {
    return m_session ? m_session->profile() : m_heldProfile;
}

// Only keeps the catalog: the diagram changes with the next build. It has no effect on a model
// with a session, whose catalog comes from there.
void DiagramModel::setHeldCatalog(std::shared_ptr<const Catalog> catalog) {
    m_heldCatalog = std::move(catalog);
}

void DiagramModel::setSchema(const QString& schema) {
    if (schema == m_schema) {
        return;
    }
    m_schema = schema;
    emit schemaChanged();
    // Positions are not kept across schemas; the build reads those stored under the new schema's
    // key instead.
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
    if (m_building) {
        // The build under way measures for the old mode: it starts again with the new one.
        startBuild(m_buildKeeps, m_buildArranges);
    } else {
        // With no build under way only the cards are made again. The graph and the positions stay,
        // so cards change size but not place.
        setCards(makeCards());
    }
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
    // The failed path belongs to the error shown, so it goes when the error is cleared.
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
    // The geometry holds frames made from the old positions, so it is dropped before listeners
    // hear of the change.
    m_geometry.reset();
    emit positionsChanged();
}

void DiagramModel::setBuilding(bool building) {
    if (building != m_building) {
        m_building = building;
        emit buildingChanged();
    }
}

// The result points into m_cards, so it holds only until the cards are next replaced. None is
// returned for a table outside the graph.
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
    startBuild(keepPositions, false);
}

// Starts a build and makes an earlier one stale. With `keepPositions` the current positions go in
// as input; with `arrange` the stored ones are not read, and install() saves the new layout.
void DiagramModel::startBuild(bool keepPositions, bool arrange) {
    ++m_buildTicket; // a build still under way is dropped when it arrives
    // These moves were noted for the build that is now stale. When positions are kept, the new
    // build gets them with m_positions.
    m_movedWhileBuilding.clear();
    const auto catalog = this->catalog();
    if (!catalog || !catalog->detailsLoaded) {
        // Without a detailed catalog there is nothing to draw, but the positions stay, so that a
        // later reload that keeps positions still has them.
        retire(false);
        setBuilding(false);
        emit graphChanged();
        emit cardsChanged();
        bumpRevision();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    DiagramBuild::Input input{catalog,
                              m_schema,
                              m_detail == Detail::keys,
                              keepPositions ? m_positions : QHash<OID, QPointF>(),
                              {},
                              arrange,
                              m_graph};
    if (!arrange) {
        // The key is made here, on the model's side, because it reads the session and the schema.
        // The function holds only the key and the shared entry, not the model, so it can run on
        // the pool after the model is gone.
        input.stored = [entry = m_storedEntry, key = positionsKey()] {
            std::lock_guard lock(entry->mutex);
            return entry->defaults ? entry->defaults->objectValue(key) : std::nullopt;
        };
    }
    // Below the threshold the whole build runs inside this call, so the new diagram is in place
    // when it returns and the building state is never turned on.
    if (catalog->relations.size() < backgroundFrom) {
        install(DiagramBuild::make(std::move(input)), start, arrange);
        return;
    }
    // Remembered so that setDetail() and arrange() can start the same build again while it is
    // under way. The ticket ties them to the newest build.
    m_buildKeeps = keepPositions;
    m_buildArranges = arrange;
    if (!keepPositions && !m_graph.tables().isEmpty()) {
        // Another schema: what is shown now is not kept, and stays on screen no longer than
        // it takes to say that the new one is being laid out.
        retire(true);
        emit graphChanged();
        emit cardsChanged();
        emit positionsChanged();
    }
    setBuilding(true);
    finishBuild(this, m_buildTicket, start, offMainThread([input = std::move(input)]() mutable {
                    return std::make_shared<DiagramBuild>(DiagramBuild::make(std::move(input)));
                }));
}

// A coroutine that may outlast the model: it takes its arguments by value and reaches the model
// only through the guarded pointer, which must be checked again after the wait.
QCoro::Task<void> DiagramModel::finishBuild(QPointer<DiagramModel> self, quint64 ticket,
                                            std::chrono::steady_clock::time_point start,
                                            QFuture<std::shared_ptr<DiagramBuild>> building) {
    std::shared_ptr<DiagramBuild> built;
    std::exception_ptr failure;
    try {
        built = co_await building;
    } catch (...) {
        // Kept, not reported yet: whether the failure still matters is known only after the ticket
        // check below, and that of a stale build is dropped without a word.
        failure = std::current_exception();
    }
    // Moved out of the future's own copy, so that what is dropped here is let go of on the
    // pool, not wherever the future ends.
    auto taken = built ? std::make_shared<DiagramBuild>(std::move(*built)) : nullptr;
    built.reset();
    // If the schema changes twice while building, the tickets go from 1 to 3, and the results that
    // carry 1 and 2 end here.
    if (!self || self->m_buildTicket != ticket) {
        releaseOffMainThread(std::move(taken)); // the tab closed, or a newer reload took over
        co_return;
    }
    // A failure ends the building state and goes to the log; graph, cards and positions stay as
    // startBuild() left them.
    if (failure) {
        self->setBuilding(false);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            qCWarning(Logging::category("Diagram"), "Diagram build failed: %s", e.what());
        }
        co_return;
    }
    // The ticket matched, so m_buildArranges is still the value this build was started with.
    self->install(std::move(*taken), start, self->m_buildArranges);
}

// Empties the model's graph, cards and geometry, and on request its positions, and hands the old
// contents to the pool to be freed. It emits nothing: callers announce the change once their state
// is complete.
void DiagramModel::retire(bool positionsToo) {
    auto old = std::make_shared<Retired>();
    old->graph = std::move(m_graph);
    old->cards = std::move(m_cards);
    old->geometry = std::move(m_geometry);
    // A moved-from object is only promised to be valid, not empty, so each member is set to empty
    // explicitly.
    m_graph = DiagramGraph();
    m_cards.clear();
    m_geometry.reset();
    if (positionsToo) {
        old->positions = std::move(m_positions);
        m_positions.clear();
    }
    releaseOffMainThread(std::move(old));
}

// Puts a finished build in place of the current diagram. The order matters: dragged positions are
// saved aside, the old state is retired, the new one is moved in, and only then do signals go out.
void DiagramModel::install(DiagramBuild built, std::chrono::steady_clock::time_point start,
                           bool arranged) {
    // A card dragged while the build ran stays where it was dragged to.
    QHash<OID, QPointF> moved;
    // Read before retire(true) empties m_positions. A card whose table the new build does not
    // place is left out, so no position is kept for a table that is gone.
    for (OID oid : std::as_const(m_movedWhileBuilding)) {
        if (built.positions.contains(oid) && m_positions.contains(oid)) {
            moved.insert(oid, m_positions.value(oid));
        }
    }
    m_movedWhileBuilding.clear();
    // The cards refer to the old graph's tables: all of it goes at once.
    retire(true);
    m_graph = std::move(built.graph);
    m_cards = std::move(built.cards);
    m_positions = std::move(built.positions);
    for (auto it = moved.constBegin(); it != moved.constEnd(); ++it) {
        m_positions.insert(it.key(), it.value());
    }
    // The build's geometry was made from the build's own positions. With even one dragged card it
    // would show that card in the wrong place, so it is not taken and m_geometry stays unset.
    if (moved.isEmpty()) {
        m_geometry = std::move(built.geometry);
    }
    setBuilding(false);
    // Announced only once graph, cards and positions are all in place: a listener must not
    // meet one without the others.
    if (built.graphChanged) {
        emit graphChanged();
    }
    emit cardsChanged();
    emit positionsChanged();
    // The selected table may not be in the new graph, as after a change of schema.
    if (m_selection && !card(*m_selection)) {
        setSelection(std::nullopt);
    }
    // Only an arranged layout is written back here. It is saved after the dragged cards were
    // merged, so the stored entry matches what is shown.
    if (arranged) {
        savePositions();
    }
    bumpRevision();
    if (arranged && m_zoomRequest != ZoomRequest::overview) {
        setZoomRequest(ZoomRequest::overview);
    }
    logBuild(start);
}

void DiagramModel::setCards(QList<DiagramCard> cards) {
    m_cards = std::move(cards);
    // Frames take their size from the cards and edge anchors their rows, so the old geometry does
    // not fit the new cards.
    m_geometry.reset();
    emit cardsChanged();
}

QList<DiagramCard> DiagramModel::makeCards() const {
    return DiagramBuild::makeCards(m_graph, m_detail == Detail::keys);
}

void DiagramModel::arrange() {
    if (m_building) {
        // Laid out, stored and shown as a whole once the build is done; the positions stored
        // now belong to no graph yet.
        startBuild(m_buildKeeps, true);
        return;
    }
    // Lays out the current graph on the calling thread. The positions must be set before
    // savePositions(), which reads them from the model.
    setPositions(DiagramBuild::arranged(m_graph, m_cards));
    savePositions();
    bumpRevision();
    if (m_zoomRequest != ZoomRequest::overview) {
        setZoomRequest(ZoomRequest::overview);
    }
}

// Changes the position in memory only; savePositions() is what writes it to the store.
void DiagramModel::move(OID oid, QPointF point) {
    m_positions.insert(oid, point);
    m_geometry.reset();
    if (m_building) {
        // install() replaces all positions with the build's own, so a card moved meanwhile has to
        // be remembered by its oid.
        m_movedWhileBuilding.insert(oid);
    }
    emit positionsChanged();
    bumpRevision();
}

// Host, port, database and schema tell entries apart: host h, port 5432, database shop and schema
// public give Diagram.h:5432/shop.public. Changing the format would leave the positions stored so
// far unread.
QString DiagramModel::positionsKey() const {
    const ConnectionProfile p = profile();
    QString database = p.database;
    // Once the session has its info, the database named there replaces the profile's in the key.
    if (m_session && m_session->info()) {
        database = m_session->info()->database;
    }
    QString key = QStringLiteral("Diagram.") + p.host + QLatin1Char(':') + QString::number(p.port) +
                  QLatin1Char('/') + database + QLatin1Char('.') + m_schema;
    // A profile with a file path gets it appended, so that two files with otherwise equal profiles
    // keep separate layouts.
    if (p.filePath && !p.filePath->isEmpty()) {
        key += QLatin1Char('@') + *p.filePath;
    }
    return key;
}

QHash<OID, QPointF> DiagramModel::storedPositions() const {
    return DiagramBuild::storedPositions(m_graph, m_defaults.objectValue(positionsKey()));
}

// Makes the entry anew from the tables of the current graph and replaces the stored one as a
// whole. Tables without a position are left out. Graph and positions must belong together when
// this is called.
void DiagramModel::savePositions() {
    UserDefaults::Value entry = UserDefaults::Value::object();
    for (const auto& t : m_graph.tables()) {
        const auto p = m_positions.constFind(t.oid);
        if (p != m_positions.constEnd()) {
            // Keyed by the text DiagramBuild makes for the table, the point being stored as x,
            // then y.
            entry[DiagramBuild::positionEntryKey(t).toStdString()] = {p->x(), p->y()};
        }
    }
    m_defaults.set(positionsKey(), std::move(entry));
}

std::optional<QRectF> DiagramModel::frame(OID oid) const {
    const auto p = m_positions.constFind(oid);
    const auto* c = card(oid);
    // Both halves are needed: the position gives the corner and the card the size.
    if (p == m_positions.constEnd() || !c) {
        return std::nullopt;
    }
    return QRectF(*p, c->size);
}

// Worked out from the positions and cards on every call, not from m_geometry, so it is right even
// while the geometry is unset. Null when no table has a frame.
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
    // An empty text is contained in every name, so without this check an empty search would match
    // all tables.
    if (m_search.isEmpty()) {
        return out;
    }
    // Only the bare table name is searched, without regard to case; schema and columns do not
    // count.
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
        // PostgreSQL reserves the prefix pg_ for system schemas, such as those for temporary and
        // TOAST tables.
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
    // The chooser may answer after the model is gone, so the callback holds a guarded pointer
    // instead of the model itself.
    QPointer<DiagramModel> self(this);
    // Titled as the Export menu's item names it.
    chooseFile(pdf ? QStringLiteral("Save as PDF") : QStringLiteral("Save as PNG"),
               proposedImageName(pdf),
               pdf ? QStringLiteral("PDF document (*.pdf)") : QStringLiteral("PNG image (*.png)"),
               [self, pdf](const QString& path) {
                   // An empty path means that no file was chosen. The renderer is checked again
                   // because it may have been taken away while the chooser was open.
                   if (!self || path.isEmpty() || !self->render) {
                       return;
                   }
                   // render() is called here, once the path is known, and only the work it returns
                   // goes to the pool. Empty work means there is nothing to save, and no file is
                   // touched.
                   if (auto work = self->render(pdf)) {
                       self->writeFile(path, std::move(work));
                   }
               });
}

void DiagramModel::saveMermaid() {
    if (!chooseFile) {
        return;
    }
    QPointer<DiagramModel> self(this);
    chooseFile(QStringLiteral("Save Mermaid File"), proposedMermaidName(),
               QStringLiteral("Mermaid diagram (*.mmd)"), [self](const QString& path) {
                   if (self && !path.isEmpty()) {
                       // A shared copy: the graph may be rebuilt while the text is made.
                       self->writeFile(path, [graph = self->m_graph] {
                           return std::optional<QByteArray>(graph.mermaid().toUtf8());
                       });
                   }
               });
}

// `done` is called after the text was made on the pool, and not at all if the model is gone by
// then or making the text failed.
void DiagramModel::makeMermaid(std::function<void(const QString&)> done) {
    runExport<QString>([graph = m_graph] { return graph.mermaid(); },
                       [done = std::move(done)](DiagramModel&, QString text) { done(text); });
}

void DiagramModel::makeImage(bool pdf, std::function<void(const QByteArray&)> done) {
    RenderWork work = render ? render(pdf) : nullptr;
    if (!work) {
        return;
    }
    // The data, or why the picture was refused.
    using Made = std::pair<std::optional<QByteArray>, std::optional<QString>>;
    runExport<Made>(
        [work = std::move(work)]() -> Made {
            // A refusal is turned into a value here because its reason is meant for the user.
            // Other exceptions pass on to finishExport(), which only logs them.
            try {
                return {work(), std::nullopt};
            } catch (const DiagramExportRefusal& refusal) {
                return {std::nullopt, refusal.reason()};
            }
        },
        [done = std::move(done)](DiagramModel& model, Made made) {
            // When neither part is set there was nothing to draw: `done` is not called and no
            // error is shown.
            if (made.second) {
                model.setError(made.second);
            } else if (made.first) {
                done(*made.first);
            }
        });
}

// Makes the bytes and writes them in one piece of pool work. The work returns the error text, or
// none when the file was written or there was nothing to write.
void DiagramModel::writeFile(const QString& path, std::function<std::optional<QByteArray>()> data) {
    runExport<std::optional<QString>>(
        [path, data = std::move(data)]() -> std::optional<QString> {
            std::optional<QByteArray> bytes;
            try {
                bytes = data();
            } catch (const DiagramExportRefusal& refusal) {
                return refusal.reason(); // refused before anything was written
            }
            if (!bytes) {
                return std::nullopt; // nothing to draw: nothing written, nothing said
            }
            // QSaveFile writes to a temporary file and puts it in place of the target on commit,
            // so a failed export leaves an existing file as it was.
            QSaveFile file(path);
            // A short write counts as a failure too, and the check order ensures that commit()
            // runs only after a complete write.
            if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() ||
                !file.commit()) {
                return file.errorString();
            }
            return std::nullopt;
        },
        [path](DiagramModel& model, std::optional<QString> error) {
            if (error) {
                // Set before setError(), so that whoever hears errorChanged already finds the path
                // that goes with it.
                model.m_failedPath = path;
                model.setError(std::move(error));
            }
        });
}

template <typename T>
void DiagramModel::runExport(std::function<T()> work, std::function<void(DiagramModel&, T)> apply) {
    // Counts the exports under way, so that only the first to start and the last to end emit a
    // change: with two overlapping ones the count goes 1, 2, 1, 0 and the signal goes out at the
    // first 1 and at 0.
    if (++m_exports == 1) {
        emit exportingChanged();
    }
    finishExport<T>(this, offMainThread(std::move(work)), std::move(apply));
}

// Like finishBuild(), it may outlast the model, so it holds a guarded pointer and its arguments by
// value.
template <typename T>
QCoro::Task<void> DiagramModel::finishExport(QPointer<DiagramModel> self, QFuture<T> running,
                                             std::function<void(DiagramModel&, T)> apply) {
    std::optional<T> result;
    try {
        // If the work threw, the result stays empty and `apply` is skipped, but the count below
        // still has to go down, or the model would seem to be exporting for good.
        result = co_await running;
    } catch (const std::exception& e) {
        qCWarning(Logging::category("Diagram"), "Diagram export failed: %s", e.what());
    }
    if (!self) {
        co_return;
    }
    // Lowered before `apply` runs, so that an error or a finished result is reported when this
    // export no longer counts.
    if (--self->m_exports == 0) {
        emit self->exportingChanged();
    }
    if (result) {
        apply(*self, std::move(*result));
    }
}

// The time runs from startBuild() to the end of install(), so it includes the wait for the pool
// and whatever listeners do when the signals go out.
void DiagramModel::logBuild(std::chrono::steady_clock::time_point start) const {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    qCInfo(Logging::category("Diagram"), "Diagram of %ld tables built in %s",
           long(m_graph.tables().size()), qPrintable(QueryViewTexts::formatElapsed(elapsed)));
}

} // namespace velto
