#pragma once

// One tab of the strip: symbol, title (italic for a preview tab, semibold when selected,
// its width fixed by the semibold copy), a dot while a saved query or file has unsaved
// text, and a close button that is visible when hovered or selected. A press reaches the
// tab drag controller; a right click opens the context menu built fresh for the tab. The
// selected chip is the strip's Tab stop (F6 reaches it too): the arrow keys, Home and End
// choose the tab beside it, the first or the last, and the keys go along.

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QToolButton;

namespace velto {

class TabBarLayout;
class WorkspaceModel;
class WorkspaceTab;

class TabChip : public QWidget {
    Q_OBJECT
public:
    TabChip(std::shared_ptr<WorkspaceTab> tab, WorkspaceModel& model,
            std::shared_ptr<TabBarLayout> layout, QWidget* parent = nullptr);

    const std::shared_ptr<WorkspaceTab>& tab() const { return m_tab; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    /// Shows this chip's tab, as a click on it does.
    void selectTab();
    void refresh();
    bool showsUnsavedDot() const;
    QToolButton* closeButton() const { return m_close; }
    QSize sizeHint() const override;
    /// The widest the chip may be (the strip's visible width; 0: no limit): a title too long
    /// for it is cut further, so the chip and its close button stay whole in view.
    void setRoom(int width);

    /// Whether an arrow key (Home, End) on a chip is choosing a tab just now: the keys stay
    /// on the strip rather than go into the page shown.
    static bool choosingByKeys();

    /// The context menu, built from the tab's state now.
    QMenu* contextMenu(QWidget* parent);
    /// Moves the tab to a new window of its own (refused moves set the window's refusal).
    static void moveToNewWindow(WorkspaceModel& model, const std::shared_ptr<WorkspaceTab>& tab);

signals:
    /// The chip's width changed (the dot came or went, the title changed).
    void widthChanged();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    void refreshSymbol();
    int titleWidth() const;

    std::shared_ptr<WorkspaceTab> m_tab;
    WorkspaceModel& m_model;
    std::shared_ptr<TabBarLayout> m_layout;
    bool m_selected = false;
    bool m_hovering = false;
    int m_room = 0;
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_dot;
    QToolButton* m_close;
};

/// The dashed chip where a tab from another window would land.
class PlaceholderChip : public QWidget {
    Q_OBJECT
public:
    PlaceholderChip(QString title, QString symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QString& title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_symbol;
};

} // namespace velto
