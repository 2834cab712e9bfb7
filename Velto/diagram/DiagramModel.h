#pragma once

// The model of one diagram tab: the schema's graph built from the session's catalog, one
// measured card per table, where each card stands (kept, read from the user defaults, or
// laid out), the selection, the detail mode, the find text, a redraw counter and the two
// one-shot requests the canvas carries out. No database work of its own; main thread only.
//
// A big schema is built on the pool (DiagramBuild), from the catalog the session shares: the
// model keeps what it showed until the build arrives whole, and only the newest reload's
// build is taken. A model that goes meanwhile takes nothing.
//
// Positions are stored under "Diagram." + host + ":" + port + "/" + database + "." +
// schema; a profile with a database file (SQLite) has no host or port, so its key also
// ends in "@" + the file's path, and two files of one name keep their own layouts.

#include "Velto/diagram/DiagramCard.h"
#include "Velto/diagram/DiagramGeometry.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/diagram/DiagramGraph.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace QCoro {
template <typename T>
class Task;
}

namespace velto {

class DatabaseSession;
class UserDefaults;
struct DiagramBuild;

/// Thrown by an export's drawing when the picture would be too small to be read; its text
/// says why and names the export that works at any size.
struct DiagramExportRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
    QString reason() const { return QString::fromUtf8(what()); }
};

class DiagramModel : public QObject {
    Q_OBJECT
public:
    enum class ZoomRequest { fit, overview, zoomIn, zoomOut, actualSize };
    enum class Detail { columns, keys };

    /// Opens a table's rows (false) or its structure (true); set by the workspace.
    using OpenTable = std::function<void(const DiagramGraph::Table&, bool structure)>;
    /// Draws the diagram as it was when the work was made, on any thread: PDF or PNG data,
    /// none when there is nothing to draw; throws DiagramExportRefusal for a picture too
    /// large to be read.
    using RenderWork = std::function<std::optional<QByteArray>()>;
    /// The work that draws the whole diagram as PDF (true) or PNG (false), made at once and
    /// without drawing; null when it cannot be made. Set by the canvas.
    using Render = std::function<RenderWork(bool pdf)>;
    /// Asks where to save (the panel's title, the proposed file name, a file-dialog filter) and
    /// calls `chosen` with the path once confirmed, never when cancelled. Set by the view; the
    /// model shows no dialog itself.
    using ChooseFile =
        std::function<void(const QString& title, const QString& proposedName, const QString& filter,
                           std::function<void(const QString& path)> chosen)>;

    /// From this many relations in the catalog a reload builds on the pool. Below it the
    /// tab opens at once, its build and first paint one main-thread stall of 8-13 ms at 999
    /// tables, and no loading state flashes.
    static constexpr qsizetype backgroundFrom = 1000;

    /// Reloads at once. `defaults` null: UserDefaults::standard().
    DiagramModel(std::shared_ptr<DatabaseSession> session, QString schema,
                 UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    /// Over a catalog the caller holds instead of a session's (fixtures, previews).
    DiagramModel(ConnectionProfile profile, std::shared_ptr<const Catalog> catalog, QString schema,
                 UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    /// Waits for a build that is reading the stored entry at that moment.
    ~DiagramModel() override;

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    /// The session's catalog (or the held one); null while none is loaded.
    std::shared_ptr<const Catalog> catalog() const;
    /// The session's profile (or the held one).
    ConnectionProfile profile() const;
    /// Replaces the held catalog of a model made without a session; does not reload.
    void setHeldCatalog(std::shared_ptr<const Catalog> catalog);

    const QString& schema() const { return m_schema; }
    /// A different name reloads without keeping positions.
    void setSchema(const QString& schema);
    const DiagramGraph& graph() const { return m_graph; }
    /// One card per table of the graph, in the same order.
    const QList<DiagramCard>& cards() const { return m_cards; }
    /// The card of the table with that oid, or none.
    const DiagramCard* card(OID oid) const;
    const QHash<OID, QPointF>& positions() const { return m_positions; }
    const std::optional<OID>& selection() const { return m_selection; }
    /// A different value bumps the revision.
    void setSelection(std::optional<OID> oid);
    Detail detail() const { return m_detail; }
    /// A different value remakes the cards (positions stay) and bumps the revision.
    void setDetail(Detail detail);
    const QString& search() const { return m_search; }
    /// A different value bumps the revision.
    void setSearch(const QString& search);
    qint64 revision() const { return m_revision; }
    const std::optional<ZoomRequest>& zoomRequest() const { return m_zoomRequest; }
    void setZoomRequest(std::optional<ZoomRequest> request);
    const std::optional<OID>& revealRequest() const { return m_revealRequest; }
    void setRevealRequest(std::optional<OID> oid);
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    /// The file the last failed save was going to write; empty when the error came from
    /// elsewhere.
    const QString& failedPath() const { return m_failedPath; }

    OpenTable openTable;
    Render render;
    ChooseFile chooseFile;

    /// Rebuilds graph, cards and positions from the catalog; writes nothing to the defaults.
    /// A catalog of backgroundFrom relations or more is built on the pool: the graph, cards
    /// and positions change together when it arrives, and isBuilding() holds meanwhile.
    /// Without positions to keep, what was shown goes at once.
    void reload(bool keepPositions);
    /// Whether a reload's build has not arrived yet.
    bool isBuilding() const { return m_building; }
    /// Where the painter finds the cards and edges, as the build made it; none once graph,
    /// cards or positions changed since.
    const std::shared_ptr<const DiagramGeometry>& builtGeometry() const { return m_geometry; }
    /// A card per table of the graph; announces nothing.
    QList<DiagramCard> makeCards() const;
    /// Lays every card out again, stores the positions and asks for the overview; during a
    /// build, once it arrives.
    void arrange();
    /// One drag step: stores the point (memory only) and bumps the revision.
    void move(OID oid, QPointF point);
    /// Writes the positions of the graph's tables, replacing the whole entry.
    void savePositions();
    QHash<OID, QPointF> storedPositions() const;
    QString positionsKey() const;
    /// Position plus card size; none without either.
    std::optional<QRectF> frame(OID oid) const;
    /// Union of every frame; the null rectangle when there is none.
    QRectF bounds() const;
    /// Tables whose name contains the find text, case-blind; none for an empty text.
    QSet<OID> matches() const;
    /// The catalog's schemas without pg_catalog, information_schema and pg_*.
    QStringList schemaNames() const;
    /// Asks for a file and writes the diagram as PDF or PNG, drawn and written on the pool.
    void saveImage(bool pdf);
    /// Asks for a file and writes the Mermaid text, made and written on the pool.
    void saveMermaid();
    /// The graph's Mermaid text, made on the pool from the graph as it is now, handed to
    /// `done` on the main thread unless the model went meanwhile.
    void makeMermaid(std::function<void(const QString& text)> done);
    /// The render hook's data, drawn on the pool and handed to `done` on the main thread;
    /// never when the hook is not set or draws nothing, or the model went. A refused
    /// picture sets the error instead.
    void makeImage(bool pdf, std::function<void(const QByteArray& data)> done);
    /// Whether an export is being made or written; the view shows it as progress.
    bool isExporting() const { return m_exports > 0; }

    /// The proposed export names, with "/" and ":" (path separators) replaced.
    QString proposedImageName(bool pdf) const;
    QString proposedMermaidName() const;

signals:
    void schemaChanged();
    void graphChanged();
    void cardsChanged();
    void positionsChanged();
    void selectionChanged();
    void detailChanged();
    void searchChanged();
    void revisionChanged();
    void zoomRequestChanged();
    void revealRequestChanged();
    void errorChanged();
    void buildingChanged();
    void exportingChanged();

private:
    void bumpRevision();
    void logBuild(std::chrono::steady_clock::time_point start) const;
    void setPositions(QHash<OID, QPointF> positions);
    void setCards(QList<DiagramCard> cards);
    void setBuilding(bool building);
    /// Runs `work` on the pool while isExporting() holds and hands its result to `apply` on
    /// the main thread while the model lives; a failure is logged.
    template <typename T>
    void runExport(std::function<T()> work, std::function<void(DiagramModel&, T)> apply);
    template <typename T>
    static QCoro::Task<void> finishExport(QPointer<DiagramModel> self, QFuture<T> running,
                                          std::function<void(DiagramModel&, T)> apply);
    /// Writes on the pool what `data` makes there; a failure sets the error with the path.
    void writeFile(const QString& path, std::function<std::optional<QByteArray>()> data);
    /// A reload, or with `arrange` every table laid out again from scratch.
    void startBuild(bool keepPositions, bool arrange);
    static QCoro::Task<void> finishBuild(QPointer<DiagramModel> self, quint64 ticket,
                                         std::chrono::steady_clock::time_point start,
                                         QFuture<std::shared_ptr<DiagramBuild>> building);
    /// Takes a build's graph, cards and positions, and announces them.
    void install(DiagramBuild built, std::chrono::steady_clock::time_point start, bool arranged);
    /// Empties graph and cards, and positions too if asked, letting go of the old ones on
    /// the pool; announces nothing.
    void retire(bool positionsToo);

    std::shared_ptr<DatabaseSession> m_session;
    ConnectionProfile m_heldProfile;
    std::shared_ptr<const Catalog> m_heldCatalog;
    UserDefaults& m_defaults;
    QString m_schema;
    DiagramGraph m_graph;
    QList<DiagramCard> m_cards; ///< the graph's tables' order
    QHash<OID, QPointF> m_positions;
    std::optional<OID> m_selection;
    Detail m_detail = Detail::columns;
    QString m_search;
    qint64 m_revision = 0;
    std::optional<ZoomRequest> m_zoomRequest;
    std::optional<OID> m_revealRequest;
    std::optional<QString> m_error;
    QString m_failedPath;

    struct StoredEntry;
    std::shared_ptr<StoredEntry> m_storedEntry;
    std::shared_ptr<const DiagramGeometry> m_geometry;
    bool m_building = false;
    int m_exports = 0;            ///< exports under way
    quint64 m_buildTicket = 0;    ///< the newest reload's; an older build is dropped
    bool m_buildKeeps = false;    ///< the build under way keeps positions
    bool m_buildArranges = false; ///< the build under way lays everything out again
    QSet<OID> m_movedWhileBuilding;
};

} // namespace velto
