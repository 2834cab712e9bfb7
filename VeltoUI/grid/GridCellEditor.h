#pragma once

// The one-line field laid over a cell while it is edited. It knows no rows or sources: it
// reads the keys that end an edit and reports exactly once how the edit ended.
//   Return → text, down    Tab → text, next    Shift-Tab → text, previous
//   Escape → no text, none    Alt-Return inserts a line feed and editing goes on
//   focus lost (a click elsewhere, the owner removing it) → text, none
// Hazard: onFinish may delete the editor; nothing here touches it after the call.

#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridStyle.h"

#include <QLineEdit>

#include <functional>
#include <optional>

namespace velto {

class GridCellEditor : public QLineEdit {
    Q_OBJECT
public:
    enum class Movement { none, next, previous, down };

    GridCellEditor(const QRect& frame, const GridStyle& style, GridColumn::Alignment alignment,
                   QWidget* parent);

    /// Called once with the final text (absent: cancelled) and where to move on.
    std::function<void(std::optional<QString>, Movement)> onFinish;
    bool finished() const { return m_finished; }

    /// Ends the edit unless it already ended.
    void finish(std::optional<QString> text, Movement movement);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool handleKey(QKeyEvent* e);
    bool m_finished = false;
};

} // namespace velto
