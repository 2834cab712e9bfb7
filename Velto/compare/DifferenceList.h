#pragma once

// The left column of a compare result: the filter bar with the include menu, the grouped
// rows (a table group headed by its checkbox, name and count) and the data-loss footnote.
// The grouping, filtering and the included set are the model's. Rows are painted by an item
// view over a flat list of headers and rows, so tens of thousands regroup within a frame.

#include "VeltoCore/schemadiff/DifferenceGroups.h"

#include <QAbstractListModel>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QToolButton;

namespace velto {

class SchemaCompareModel;

/// The list's rows: a section header per group, then its rows ("Table" first for a table
/// group with a difference of its own).
class DifferenceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryKindRole = Qt::UserRole, IdRole, DetailRole };
    enum class EntryKind { plainHeader, tableHeader, row };

    explicit DifferenceListModel(std::shared_ptr<SchemaCompareModel> model,
                                 QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// Takes the model's groups again.
    void rebuild();
    /// Redraws every checkbox after a change of the included set.
    void refreshIncluded();

    EntryKind kind(int row) const { return m_entries[row].kind; }
    /// The difference of a row entry; none for a header.
    const SchemaDifference* difference(int row) const;
    const DifferenceGroupIndex& group(int row) const { return m_groups[m_entries[row].group]; }
    /// The row's title in place of the name: "Table" for a table group's own difference.
    std::optional<QString> title(int row) const;
    /// The header's ids: the group's own difference and its items.
    QStringList ids(int row) const;
    /// How many of the header's ids are included.
    int includedCount(int row) const;
    /// The row of a difference id, or -1 when the filter hides it.
    int rowOf(const QString& id) const;
    /// The header row of a group id, or -1.
    int headerOf(const QString& groupID) const;

private:
    struct Entry {
        EntryKind kind;
        int group;
        qsizetype item; ///< -1: the group's own difference (or the header)
    };
    std::shared_ptr<SchemaCompareModel> m_model;
    // Positions in the model's differences; rebuilt whenever they change.
    QList<DifferenceGroupIndex> m_groups;
    std::vector<Entry> m_entries;
};

class DifferenceList : public QWidget {
    Q_OBJECT
public:
    explicit DifferenceList(std::shared_ptr<SchemaCompareModel> model, QWidget* parent = nullptr);

    /// Ideally 360 wide; the view keeps it between 300 and 420.
    QSize sizeHint() const override { return {360, 400}; }

    QLineEdit* filterField() const { return m_filter; }
    QToolButton* includeMenu() const { return m_include; }
    QListView* list() const { return m_list; }
    DifferenceListModel* rows() const { return m_rows; }
    /// The footnote; none while nothing would lose data.
    QLabel* footnote() const;
    /// Whether a table group's checkbox is on; none when the filter hides the group.
    std::optional<bool> tableChecked(const QString& groupID) const;

    /// "1 change would lose data and is left out unless you include it."
    static QString footnoteText(int count);

private:
    void rebuild();
    void refreshSelection();
    void refreshFootnote();

    std::shared_ptr<SchemaCompareModel> m_model;
    QLineEdit* m_filter = nullptr;
    QToolButton* m_include = nullptr;
    QListView* m_list = nullptr;
    DifferenceListModel* m_rows = nullptr;
    QWidget* m_footnoteBox = nullptr;
    QLabel* m_footnote = nullptr;
    bool m_selecting = false;
};

} // namespace velto
