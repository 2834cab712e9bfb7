#pragma once

// The feature tips of one window: each tip's popup over its anchor widget, shown while the
// tips engine says the tip is due, the window looks active and TipWindows hands the tip to
// this window. Showing marks the tip shown (the day's one new tip); the close button closes
// it for good.
//
// Hazards:
// - Main thread only. Anchors are found by their object names and classes in the window's
//   tree, looked for again whenever a widget in the window is shown or hidden.

#include "Velto/tips/AppTips.h"

#include <QFrame>
#include <QPointer>
#include <QUuid>
#include <map>

#include <functional>
#include <optional>

namespace velto {

class TipWindows;
class TipsEngine;

/// One tip in a bubble with an arrow towards its anchor: the symbol, the title, the message
/// and a close button. A child of the anchor's window, above the window's content.
class TipPopup : public QFrame {
    Q_OBJECT
public:
    TipPopup(const AppTips::Content& content, QWidget* window);

    /// Puts the bubble beside `anchor`: below it when `arrowEdge` is the top edge, above it
    /// for the bottom edge, kept inside the window.
    void place(QWidget* anchor, Qt::Edge arrowEdge);
    Qt::Edge arrowEdge() const { return m_edge; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Edge m_edge = Qt::TopEdge;
    int m_arrowX = 0;
};

class WindowTips : public QObject {
    Q_OBJECT
public:
    struct Environment {
        TipsEngine* engine = nullptr;  ///< AppTips::engine() when null
        TipWindows* windows = nullptr; ///< TipWindows::shared() when null
        std::optional<QUuid> window;   ///< the workspace window's id; none outside one
        std::function<DatabaseEngine()>
            databaseEngine; ///< PaletteTip's text; PostgreSQL's when unset
    };

    /// Watches `window` (and lives as long as it does).
    WindowTips(QWidget* window, Environment environment);

    /// The popup of the tip while it shows.
    TipPopup* popup(AppTips::Tip tip) const;
    /// The tip's anchor in the window when it is on screen, with the arrow's edge.
    static QWidget* anchor(QWidget* window, AppTips::Tip tip, Qt::Edge* arrowEdge = nullptr);

    /// Works out every popup now (also scheduled by the window's and the engine's changes).
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();
    TipsEngine& engine() const;
    TipWindows& windows() const;

    QWidget* m_window;
    Environment m_env;
    std::map<AppTips::Tip, QPointer<TipPopup>> m_popups;
    QList<QPointer<QWidget>> m_anchors; ///< the shown popups' anchors, followed as they move
    bool m_scheduled = false;
    bool m_refreshing = false;
};

} // namespace velto
