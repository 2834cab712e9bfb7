#pragma once

// The grid's two notifications, posted on the main thread with the data source as their
// object. A grid acts only when the object is its current source.
// - end editing: keep true commits an open cell edit, false drops it. Owners post it
//   before they act on or discard cell values (run, paste, commit, close, reload).
// - refresh cells: rebuild the visible cells (contents or states changed without a new
//   content token).

#include <QObject>

namespace velto {

class GridDataSource;

class GridNotifications : public QObject {
    Q_OBJECT
public:
    /// The one centre every grid listens to (made on first use, main thread).
    static GridNotifications& center();

signals:
    void endEditing(const velto::GridDataSource* source, bool keep);
    void refreshCells(const velto::GridDataSource* source);
};

namespace GridEditing {

inline const char* const endEditingName = "VeltoGridEndEditing";
inline const char* const refreshCellsName = "VeltoGridRefreshCells";

void postGridEndEditing(const GridDataSource* source, bool keep);
void postGridRefreshCells(const GridDataSource* source);

} // namespace GridEditing

} // namespace velto
