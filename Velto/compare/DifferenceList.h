#pragma once

// The left column of a compare result: the filter bar with the include menu, the grouped
// rows (a table group headed by its checkbox, name and count) and the data-loss footnote.
// The grouping, filtering and the included set are the model's.

#include <QHash>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QToolButton;

namespace velto {

class DifferenceRow;
class SchemaCompareModel;

class DifferenceList : public QWidget {
    Q_OBJECT
public:
    explicit DifferenceList(std::shared_ptr<SchemaCompareModel> model, QWidget* parent = nullptr);

    /// Ideally 360 wide; the view keeps it between 300 and 420.
    QSize sizeHint() const override { return {360, 400}; }

    QLineEdit* filterField() const { return m_filter; }
    QToolButton* includeMenu() const { return m_include; }
    QListWidget* list() const { return m_list; }
    /// The footnote; none while nothing would lose data.
    QLabel* footnote() const;
    /// The row of a difference id, or none when the filter hides it.
    DifferenceRow* row(const QString& id) const;
    /// The checkbox of a table group by its group id.
    QCheckBox* tableCheckbox(const QString& groupID) const;

    /// "1 change would lose data and is left out unless you include it."
    static QString footnoteText(int count);

private:
    void rebuild();
    void refreshIncluded();
    void refreshSelection();
    void refreshFootnote();

    std::shared_ptr<SchemaCompareModel> m_model;
    QLineEdit* m_filter = nullptr;
    QToolButton* m_include = nullptr;
    QListWidget* m_list = nullptr;
    QWidget* m_footnoteBox = nullptr;
    QLabel* m_footnote = nullptr;
    QHash<QString, QListWidgetItem*> m_items;
    QHash<QString, DifferenceRow*> m_rows;
    struct TableHeader {
        QCheckBox* check = nullptr;
        QStringList ids;
    };
    QHash<QString, TableHeader> m_tables;
    bool m_selecting = false;
};

} // namespace velto
