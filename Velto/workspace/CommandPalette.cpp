/*
 * Runs a search popup over commands, the catalog's relations and saved queries, all addressed by
 * one running row number: commands first, then relations schema by schema, then saved queries. The
 * constructor fixes that numbering and folds the titles once. Each change of the text then makes
 * refill() score and sort the rows into m_shownRows, which the list model, shown() and choose()
 * read. Full entries are built from a row number only when needed, by entryAt(). Choosing a row
 * closes the palette before it acts, so nothing after the close may touch the palette's members.
 */
#include "Velto/workspace/CommandPalette.h"

#include "Velto/workspace/WorkspaceModel.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

/// The shown entries as list rows ("title    detail"): a view over the palette's rows, so a
/// keystroke over tens of thousands of entries makes no item per row.
class CommandPalette::ShownModel : public QAbstractListModel {
public:
    ShownModel(const CommandPalette& palette, QObject* parent)
        : QAbstractListModel(parent), m_palette(palette) {}
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_palette.m_shownRows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The bounds check also keeps m_listing from being read while no rows are shown.
        if (role != Qt::DisplayRole || !index.isValid() ||
            index.row() >= m_palette.m_shownRows.size()) {
            return {};
        }
        const qsizetype i = m_palette.m_shownRows[index.row()];
        const qsizetype commands = m_palette.m_commands.size();
        // Relations are drawn straight from the listing, without building an Entry for each
        // painted row.
        if (i >= commands && i - commands < m_palette.m_listing->relationCount) {
            const CatalogRelation& r = m_palette.relationAt(i);
            return r.name + QStringLiteral("    ") + r.schemaName;
        }
        const PaletteEntries::Entry e = m_palette.entryAt(i);
        return e.title + QStringLiteral("    ") + e.detail;
    }
    // The row list may change only inside `change`: between begin and end the view drops its old
    // indexes, the current one included, so the caller has to select a row again afterwards.
    void reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }

private:
    const CommandPalette& m_palette;
};

CommandPalette::CommandPalette(WorkspaceModel& model, bool tablesOnly, RunCommand run,
                               OpenRelation open, std::function<void()> close,
                               std::optional<CommandFocus> menuFocus, QWidget* parent)
    : QFrame(parent), m_model(model), m_run(std::move(run)), m_open(std::move(open)),
      m_close(std::move(close)) {
    setObjectName(QStringLiteral("commandPalette"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // Opened by the user over the window's content, like a menu.
    setProperty("popover", true);
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(tablesOnly ? QStringLiteral("Open a table or view")
                                           : QStringLiteral("Search commands, tables and queries"));
    m_field->setAccessibleName(m_field->placeholderText());
    m_field->installEventFilter(this);
    m_list = new QListView(this);
    m_list->setAccessibleName(QStringLiteral("Results"));
    m_list->setMinimumHeight(280);
    // Lets the view measure one row for all of them, which matters with tens of thousands of rows.
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_shownModel = new ShownModel(*this, this);
    // The view may ask for the row count here, before m_listing is set; that works because
    // m_shownRows is still empty.
    m_list->setModel(m_shownModel);
    column->addWidget(m_field);
    column->addWidget(m_list);
    // With tablesOnly both lists stay empty, so relation rows start at 0.
    if (!tablesOnly) {
        m_commands = PaletteEntries::commands(model, menuFocus);
        m_saved = PaletteEntries::savedQueries(model);
    }
    for (const auto& e : std::as_const(m_commands)) {
        m_foldedCommands.append(e.title.toCaseFolded());
    }
    for (const auto& e : std::as_const(m_saved)) {
        m_foldedSaved.append(e.title.toCaseFolded());
    }
    m_listing = model.session()->catalogListing();
    if (!m_listing) {
        // An empty listing stands in while no catalog is loaded, so the other methods can read
        // m_listing without a null check.
        m_listing = std::make_shared<const CatalogListing>();
    }
    m_rowCount = m_commands.size();
    // The window's own database (or the session's search path) before the others': a name
    // held by several schemas opens the one the window works in.
    QStringList path;
    if (const std::optional<QStringList> session = model.namePath()) {
        path = *session;
    } else if (const auto& catalog = model.session()->catalog()) {
        path = catalog->searchPath;
    }
    for (const CatalogListing::Schema& schema : m_listing->schemas) {
        // The row number at which the schema's relations begin. With 3 commands and schemas of 2,
        // 0 and 4 relations the starts are 3, 5 and 5.
        m_schemaStarts.append(m_rowCount);
        m_rowCount += schema.relations.size();
        const qsizetype place = path.indexOf(schema.schema.name);
        // A schema outside the path ranks after all those on it: for a path of two names the ranks
        // are 0 and 1, and 2 for the rest.
        m_schemaRanks.append(place < 0 ? path.size() : place);
    }
    m_rowCount += m_saved.size();
    connect(m_field, &QLineEdit::textChanged, this, &CommandPalette::refill);
    connect(m_field, &QLineEdit::returnPressed, this,
            [this] { choose(m_list->currentIndex().row()); });
    connect(m_list, &QListView::activated, this,
            [this](const QModelIndex& index) { choose(index.row()); });
    // No text change has happened yet, so the first fill is made by hand.
    refill();
    m_field->setFocus();
}

void CommandPalette::setQuery(const QString& text) {
    // Refills through textChanged, which Qt emits only when the text differs from the current one.
    m_field->setText(text);
}

void CommandPalette::refill() {
    // PaletteEntries::filtered over titles folded once: the same matches in the same order,
    // ties going to the window's own schemas first.
    const QString query = m_field->text().trimmed().toCaseFolded();
    struct Scored {
        int score;
        qsizetype schemaRank;
        qsizetype row;
    };
    QList<Scored> scored;
    scored.reserve(m_rowCount);
    qsizetype row = 0;
    const auto match = [&](const QString& folded, qsizetype schemaRank) {
        if (const auto s = PaletteEntries::scoreFolded(query, folded)) {
            scored.append({*s, schemaRank, row});
        }
        // Counts rows that don't match too, as the number has to stay the entry's place among all
        // rows.
        ++row;
    };
    for (const QString& folded : std::as_const(m_foldedCommands)) {
        match(folded, 0);
    }
    for (qsizetype i = 0; i < m_listing->schemas.size(); ++i) {
        // Relies on foldedNames holding one name per relation in the same order; otherwise row
        // numbers would point at other relations.
        for (const QString& folded : m_listing->schemas[i].foldedNames) {
            match(folded, m_schemaRanks[i]);
        }
    }
    for (const QString& folded : std::as_const(m_foldedSaved)) {
        match(folded, 0);
    }
    // Lower scores come first, then lower schema ranks. Commands and saved queries have rank 0,
    // level with the first schema on the path; the stable sort leaves remaining ties in row order.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        return a.score != b.score ? a.score < b.score : a.schemaRank < b.schemaRank;
    });
    m_shownModel->reset([&] {
        m_shownRows.clear();
        m_shownRows.reserve(scored.size());
        for (const Scored& s : std::as_const(scored)) {
            m_shownRows.append(s.row);
        }
        // Only emptied here; shown() builds the entries again on its next call.
        m_shown.clear();
        m_shownStale = true;
    });
    // Selects the best match so that Return runs it at once. With no match the current row is -1,
    // which choose() ignores.
    m_list->setCurrentIndex(m_shownRows.isEmpty() ? QModelIndex() : m_shownModel->index(0));
}

const CatalogRelation& CommandPalette::relationAt(qsizetype i) const {
    // The schema whose first row is the last at or before i.
    const auto after = std::upper_bound(m_schemaStarts.begin(), m_schemaStarts.end(), i);
    const qsizetype schema = qsizetype(after - m_schemaStarts.begin()) - 1;
    return m_listing->schemas[schema].relations[i - m_schemaStarts[schema]];
}

PaletteEntries::Entry CommandPalette::entryAt(qsizetype i) const {
    const qsizetype commands = m_commands.size();
    if (i < commands) {
        return m_commands[i];
    }
    if (i - commands < m_listing->relationCount) {
        return PaletteEntries::relation(relationAt(i));
    }
    // With 3 commands and 6 relations, row 10 is the saved query at index 1.
    return m_saved[i - commands - m_listing->relationCount];
}

const QList<PaletteEntries::Entry>& CommandPalette::shown() const {
    if (m_shownStale) {
        m_shown.reserve(m_shownRows.size());
        for (const qsizetype i : m_shownRows) {
            m_shown.append(entryAt(i));
        }
        m_shownStale = false;
    }
    return m_shown;
}

void CommandPalette::choose(int row) {
    if (row < 0 || row >= m_shownRows.size()) {
        return;
    }
    const PaletteEntries::Entry entry = entryAt(m_shownRows[row]);
    // Close first: the command may open a sheet or another palette.
    QPointer<WorkspaceModel> model(&m_model);
    // Local copies, since closing may destroy the palette and its members with it; the QPointer
    // turns null if the model goes too.
    auto run = m_run;
    auto open = m_open;
    if (m_close) {
        m_close();
    }
    switch (entry.kind) {
    case PaletteEntries::Entry::Kind::command:
        if (run) {
            run(entry.command);
        }
        break;
    case PaletteEntries::Entry::Kind::relation:
        if (open && entry.relation) {
            open(*entry.relation);
        }
        break;
    case PaletteEntries::Entry::Kind::savedQuery:
        if (model) {
            model->openSavedQuery(entry.savedQueryID);
        }
        break;
    }
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        if (e->key() == Qt::Key_Escape) {
            if (m_close) {
                m_close();
            }
            return true;
        }
        if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
            const int step = e->key() == Qt::Key_Down ? 1 : -1;
            const int count = m_shownModel->rowCount(QModelIndex());
            if (count > 0) {
                // Stops at both ends instead of wrapping: in a list of 5, Down on row 4 stays at
                // 4. The field keeps the focus, so typing can go on.
                const int row = std::clamp(m_list->currentIndex().row() + step, 0, count - 1);
                m_list->setCurrentIndex(m_shownModel->index(row));
            }
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace velto
