#pragma once

// The new-table sheet's block of columns and table constraints: a columns grid over the
// sheet's structure model with its own short menu, and the draft's constraints with a
// remove button each. Every change is one undoable edit of the model. It keeps no state
// and follows the model's changed signal. Main thread only.

#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace velto {

class ClosureMenu;
class DataGridHost;
class DisplaySettings;
class StructureModel;

class NewTableColumns : public QWidget {
    Q_OBJECT
public:
    NewTableColumns(StructureModel& model, QWidget* parent = nullptr,
                    DisplaySettings* display = nullptr);

    void refresh();
    /// The grid's menu for a click on `position` (none: no cell) with the selected rows.
    static ClosureMenu columnMenu(StructureModel& model, std::optional<GridPosition> position,
                                  const GridIndexSet& rows);

    DataGridHost* grid() const { return m_grid; }
    /// The orange line shown while the draft has no table constraint.
    QLabel* noKeyNote() const { return m_noKey; }
    /// The constraint clauses as listed.
    QStringList constraintTexts() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    QPointer<StructureModel> m_model;
    DisplaySettings& m_display;
    DataGridHost* m_grid;
    QVBoxLayout* m_constraints;
    QLabel* m_noKey;
    QStringList m_constraintTexts;
};

} // namespace velto
