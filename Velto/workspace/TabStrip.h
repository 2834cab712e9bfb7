#pragma once

// The row of tabs across the top of a workspace window: one chip per tab, the dashed
// placeholder where another window's tab would land, and the round "+" button that opens
// the palette on tables. Chips never shrink; the row scrolls sideways and brings the
// selected chip into view, clear of the edges' signs, when the selection changes (not while a
// chip is dragged). An edge beyond which more chips lie fades out under a chevron, a button
// that scrolls the row that way by a page. The free space beside the chips moves the window
// like a title bar.

#include "Velto/workspace/TabChip.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QScrollArea;
class QToolButton;

namespace velto {

class PlaceholderChip;
class TabBarLayout;
class TabChip;
class WorkspaceModel;

class TabStrip : public QWidget {
    Q_OBJECT
public:
    TabStrip(WorkspaceModel& model, std::shared_ptr<TabBarLayout> layout,
             QWidget* parent = nullptr);

    const std::shared_ptr<TabBarLayout>& layout() const { return m_layout; }
    QList<TabChip*> chips() const;
    TabChip* chip(const QUuid& tabID) const { return m_chips.value(tabID); }
    PlaceholderChip* placeholderChip() const { return m_placeholder; }
    QToolButton* openButton() const { return m_open; }
    QWidget* chipRow() const { return m_row; }
    /// The signs at the left and right edges that more chips lie beyond them; a click on one
    /// scrolls the row that way.
    QAbstractButton* moreBefore() const { return m_moreBefore; }
    QAbstractButton* moreAfter() const { return m_moreAfter; }
    /// The width of each sign.
    static constexpr int edgeWidth = 28;
    /// Lays the chips out now (also records their frames in the layout).
    void relayout();

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void selectionChanged();
    void showWhatLiesBeyond();
    void showSelectedChip();
    void scrollRow(int direction);

    WorkspaceModel& m_model;
    std::shared_ptr<TabBarLayout> m_layout;
    QScrollArea* m_scroll;
    QWidget* m_row;
    QToolButton* m_open;
    QAbstractButton* m_moreBefore;
    QAbstractButton* m_moreAfter;
    QHash<QUuid, TabChip*> m_chips;
    QPointer<PlaceholderChip> m_placeholder;
};

} // namespace velto
