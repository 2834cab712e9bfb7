#pragma once

// The command palette floating over a workspace window: a search field and the matching
// entries (menu commands, relations, saved queries; relations alone in the tables mode).
// Return or a click runs the chosen entry and closes the palette; Escape closes it.

#include "Velto/workspace/PaletteEntries.h"
#include "VeltoCore/catalog/CatalogListing.h"

#include <QFrame>

#include <functional>
#include <memory>

class QLineEdit;
class QListView;

namespace velto {

class WorkspaceModel;

class CommandPalette : public QFrame {
    Q_OBJECT
public:
    /// Runs a menu command id in the window (the window's menu dispatcher).
    using RunCommand = std::function<void(const QString&)>;
    /// Opens a relation (a table tab, or a query on it where table tabs have no view).
    using OpenRelation = std::function<void(const CatalogRelation&)>;

    CommandPalette(WorkspaceModel& model, bool tablesOnly, RunCommand run, OpenRelation open,
                   std::function<void()> close, std::optional<CommandFocus> menuFocus,
                   QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QListView* list() const { return m_list; }
    /// The matching entries, best first (made when asked: a keystroke keeps row numbers only).
    const QList<PaletteEntries::Entry>& shown() const;
    void setQuery(const QString& text);
    /// Runs the entry at the row and closes.
    void choose(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refill();
    /// Row i of everything listed, in entries()'s order: the commands, the listing's
    /// relations, then the saved queries. A relation's entry is made only when asked, so
    /// opening over tens of thousands of relations copies none of them.
    PaletteEntries::Entry entryAt(qsizetype i) const;
    /// The relation at row i (which must be one), from the listing.
    const CatalogRelation& relationAt(qsizetype i) const;

    WorkspaceModel& m_model;
    RunCommand m_run;
    OpenRelation m_open;
    std::function<void()> m_close;
    QList<PaletteEntries::Entry> m_commands;
    QList<PaletteEntries::Entry> m_saved;
    QStringList m_foldedCommands; ///< m_commands' titles, folded when the palette opens
    QStringList m_foldedSaved;    ///< m_saved's
    std::shared_ptr<const CatalogListing> m_listing; ///< its names come folded already
    QList<qsizetype> m_schemaStarts;                 ///< the row of each schema's first relation
    /// Each schema's place in the window's name path (its own database first); past its end
    /// for a schema not on it. Breaks ties of the score.
    QList<qsizetype> m_schemaRanks;
    qsizetype m_rowCount = 0;
    QList<qsizetype> m_shownRows;                 ///< best first
    mutable QList<PaletteEntries::Entry> m_shown; ///< m_shownRows' entries, when asked
    mutable bool m_shownStale = false;
    QLineEdit* m_field;
    QListView* m_list;
    class ShownModel;
    ShownModel* m_shownModel;
};

} // namespace velto
