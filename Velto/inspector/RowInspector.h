#pragma once

// The row part at the bottom of the cell inspector: under a heading that names the row,
// every column of the focused cell's row with its current value (a click focuses that
// cell in the grid), then the rows of other tables whose foreign keys refer to this row,
// each opening a filtered table tab. The heading folds the part; whether it is open is the
// cell inspector's "inspectorRowShown", which the part only shows and asks to toggle.
// It keeps no state of its own beyond what it shows; refresh() reads the source again.

#include "Velto/query/InspectorSource.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace velto {

class WorkspaceModel;

class RowInspector : public QWidget {
    Q_OBJECT
public:
    /// Height while open, and of the heading alone.
    static constexpr int kShownHeight = 320;
    static constexpr int kHiddenHeight = 34;

    RowInspector(InspectorSource& source, GridPosition focus, WorkspaceModel& workspace, bool shown,
                 QWidget* parent = nullptr);

    void refresh();
    void setFocusedCell(GridPosition focus);
    bool isShown() const { return m_shown; }
    void setShown(bool shown);

    // For tests and snapshots.
    QToolButton* heading() const { return m_heading; }
    QTreeWidget* lines() const { return m_lines; }
    /// The "Referenced By" links, in order.
    QList<QWidget*> referenceLinks() const;

signals:
    /// The heading was clicked.
    void shownToggled();

protected:
    void changeEvent(QEvent* event) override;

private:
    void showHeading();
    void colourLines();

    InspectorSource& m_source;
    GridPosition m_focus;
    WorkspaceModel& m_workspace;
    bool m_shown;
    QToolButton* m_heading;
    QTreeWidget* m_lines;
    QWidget* m_referenced;
    QVBoxLayout* m_referencedLayout;
};

} // namespace velto
