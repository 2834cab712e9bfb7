#pragma once

// The structure tab's columns: the draft's columns as rows of the shared grid, edited in
// place through the model, a context menu of column actions built anew for each opening,
// and an add-column button floating over the grid's bottom-leading corner. It keeps no
// data: every action calls the model, which applies or refuses it. Main thread only.
//
// Hazard: the grid and the menu's items hold the model through a QPointer; an item chosen
// after the model is gone does nothing.

#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"
#include "sql/SQLDialect.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QMenu;
class QPushButton;

namespace velto {

class ClosureMenu;
class DataGridHost;
class DisplaySettings;
class StructureModel;

class ColumnsSection : public QWidget {
    Q_OBJECT
public:
    /// Room kept below the last row for the add button.
    static constexpr int kBottomInset = 52;

    ColumnsSection(StructureModel& model, QWidget* parent = nullptr,
                   DisplaySettings* display = nullptr);

    /// Redraws from the model (its changed signal leads here).
    void refresh();

    /// The context menu for a click on `position` (none: not on a row) with `rows`.
    static ClosureMenu menu(StructureModel& model, std::optional<GridPosition> position,
                            const GridIndexSet& rows);
    /// Each of the rows (ascending, within the draft): name, a space, type; joined by line
    /// breaks.
    static QString namesAndTypes(const StructureModel& model, const GridIndexSet& rows);
    /// The Set Type list of the dialect.
    static QStringList typeNames(SQLDialect dialect);

    DataGridHost* grid() const { return m_grid; }
    QPushButton* addButton() const { return m_add; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeAddButton();
    /// The add button's top edge with the tab changed or not.
    int addButtonY(bool changed) const;

    QPointer<StructureModel> m_model;
    DisplaySettings& m_display;
    DataGridHost* m_grid;
    QPushButton* m_add;
    QVariantAnimation m_lift;
    std::optional<bool> m_lifted; ///< whether the button sits above the pending-changes bar
};

} // namespace velto
