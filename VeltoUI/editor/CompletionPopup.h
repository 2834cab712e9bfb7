#pragma once

#include "VeltoCore/completion/CompletionItem.h"
#include "sql/analysis/CompletionRequest.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QRect>

#include <functional>
#include <optional>

class QFrame;
class QKeyEvent;
class QListView;
class QWidget;

namespace velto {

class CompletionListModel;

/// The tint of a kind in the popup (brown, blue, teal, purple, pink, orange, green, indigo).
QColor completionKindTint(CompletionItem::Kind kind);

/// The floating list of completion items under the caret. Never takes keyboard focus: the
/// text view offers it every key first. 420 pixels wide, 24 per row plus 10, at most 264.
/// Main thread.
class CompletionPopup : public QObject {
    Q_OBJECT
public:
    CompletionPopup();
    ~CompletionPopup() override;

    /// Shows (or updates) the list for a caret rectangle in screen coordinates; an empty list
    /// closes the popup. The first row is selected.
    void show(const QList<CompletionItem>& items, const CompletionRequest& request, QRect caretRect,
              QWidget* window);
    /// Hides it and forgets the request; nothing when hidden.
    void close();
    /// Return, keypad Enter and Tab accept, Escape closes, arrows and page keys move; true
    /// when consumed. Return or Enter on a highlighted item that is the typed word itself
    /// closes the list and is left to the editor (a new line). Keys are never consumed while
    /// hidden.
    bool handleKey(QKeyEvent* event);
    /// Accepts the selected row (closes first, then calls onAccept).
    void accept();

    bool isVisible() const;
    const QList<CompletionItem>& items() const { return m_items; }
    const std::optional<CompletionRequest>& request() const { return m_request; }
    int selectedRow() const;
    /// The detail of a row as it is drawn (elided only where the row has no room for it).
    QString shownDetail(int row) const;
    QFrame* panel() const { return m_panel; }
    QListView* table() const { return m_table; }

    std::function<void(const CompletionItem&, const CompletionRequest&)> onAccept;

private:
    void select(int row);
    /// Tells assistive technology which item is highlighted.
    void announceSelected();
    /// The highlighted item's label is the typed prefix, letter case aside.
    bool highlightsTypedWord() const;

    QFrame* m_panel;
    QListView* m_table;
    CompletionListModel* m_model;
    QList<CompletionItem> m_items;
    std::optional<CompletionRequest> m_request;
    bool m_hiddenWhileInactive = false;
};

} // namespace velto
