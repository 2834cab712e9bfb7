#pragma once

// The model of one diagram tab: the schema's graph built from the session's catalog, one
// measured card per table, where each card stands (kept, read from the user defaults, or
// laid out), the selection, the detail mode, the find text, a redraw counter and the two
// one-shot requests the canvas carries out. No database work of its own; main thread only.
//
// Positions are stored under "Diagram." + host + ":" + port + "/" + database + "." +
// schema; a profile with a database file (SQLite) has no host or port, so its key also
// ends in "@" + the file's path, and two files of one name keep their own layouts.

#include "Velto/diagram/DiagramCard.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoCore/diagram/DiagramGraph.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;
class UserDefaults;

class DiagramModel : public QObject {
    Q_OBJECT
public:
    enum class ZoomRequest { fit, overview, zoomIn, zoomOut, actualSize };
    enum class Detail { columns, keys };

    /// Opens a table's rows (false) or its structure (true); set by the workspace.
    using OpenTable = std::function<void(const DiagramGraph::Table&, bool structure)>;
    /// The whole diagram as PDF (true) or PNG (false) data; none when there is nothing to
    /// draw. Set by the canvas.
    using Render = std::function<std::optional<QByteArray>(bool pdf)>;
    /// Asks where to save (the proposed file name, a file-dialog filter) and calls `chosen`
    /// with the path once confirmed, never when cancelled. Set by the view; the model shows
    /// no dialog itself.
    using ChooseFile = std::function<void(const QString& proposedName, const QString& filter,
                                          std::function<void(const QString& path)> chosen)>;

    /// Reloads at once. `defaults` null: UserDefaults::standard().
    DiagramModel(std::shared_ptr<DatabaseSession> session, QString schema,
                 UserDefaults* defaults = nullptr, QObject* parent = nullptr);
    /// Over a catalog the caller holds instead of a session's (fixtures, previews).
    DiagramModel(ConnectionProfile profile, std::shared_ptr<const Catalog> catalog, QString schema,
                 UserDefaults* defaults = nullptr, QObject* parent = nullptr);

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
    void reload(bool keepPositions);
    /// A card per table of the graph; announces nothing.
    QList<DiagramCard> makeCards() const;
    /// Lays every card out again, stores the positions and asks for the overview.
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
    /// Asks for a file and writes the diagram as PDF or PNG.
    void saveImage(bool pdf);
    /// Asks for a file and writes the Mermaid text.
    void saveMermaid();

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

private:
    void bumpRevision();
    void logBuild(std::chrono::steady_clock::time_point start) const;
    void setPositions(QHash<OID, QPointF> positions);
    void setCards(QList<DiagramCard> cards);
    void writeFile(const QString& path, const QByteArray& data);
    /// The cards' sizes, in the graph's table order.
    QList<QSizeF> cardSizes() const;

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
};

} // namespace velto
