/*
 * Connects a grid's editing callbacks to a row editor. Each callback locks the weak pointer for
 * one call, so the editor can't be destroyed until that call returns. Typed text and menu choices
 * that carry a value meet in storeCellText, while a NULL choice goes through setCellsToNull.
 */
#include "Velto/editing/RowEditor.h"

namespace velto {

RowEditor::~RowEditor() = default;

void wireGridEditing(GridActions& actions, const std::weak_ptr<RowEditor>& editor) {
    // This strong reference ends with the function and serves the offersPaste query below;
    // captured in a callback, it would keep the editor alive as long as the grid's actions.
    const std::shared_ptr<RowEditor> live = editor.lock();
    if (!live) {
        return;
    }
    std::weak_ptr<RowEditor> weak = editor;
    actions.deleteRows = [weak](const GridIndexSet& rows) {
        if (auto editor = weak.lock()) {
            editor->deleteRows(rows);
        }
    };
    actions.beginEdit = [weak](GridPosition position) -> std::optional<QString> {
        auto editor = weak.lock();
        return editor ? editor->beginCellEdit(position) : std::nullopt;
    };
    actions.commitEdit = [weak](GridPosition position, const QString& text) {
        if (auto editor = weak.lock()) {
            editor->storeCellText(position, text);
        }
    };
    actions.choices = [weak](GridPosition position) -> std::optional<QList<GridChoice>> {
        auto editor = weak.lock();
        return editor ? editor->cellChoices(position) : std::nullopt;
    };
    // A choice without a value is the menu's NULL entry.
    actions.choose = [weak](GridPosition position, const std::optional<QString>& value) {
        if (auto editor = weak.lock()) {
            // An empty text is still a value and is stored as text; only an absent one becomes
            // NULL.
            if (value) {
                editor->storeCellText(position, *value);
            } else {
                editor->setCellsToNull({position});
            }
        }
    };
    // Without a paste callback the grid offers no paste at all.
    if (live->offersPaste()) {
        actions.paste = [weak](GridPosition position, const QList<int>& columns,
                               const GridClipboard::Block& lines) {
            if (auto editor = weak.lock()) {
                editor->pasteLines(position, columns, lines);
            }
        };
    }
}

} // namespace velto
