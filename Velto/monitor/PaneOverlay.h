#pragma once

// The state shown over a pane's empty table (an error, a progress mark, "nothing here"),
// rebuilt only when what it says changes, kept centred on the table's viewport and no wider
// than it (less a margin each side).

#include <QAbstractItemView>
#include <QPointer>
#include <QString>

#include <functional>

namespace velto {

class PaneOverlay {
public:
    explicit PaneOverlay(QAbstractItemView* table) : m_table(table) {}
    /// Shows what `make` builds over the viewport unless `key` is on screen already; an
    /// empty key removes the overlay.
    void set(const QString& key, const std::function<QWidget*(QWidget* host)>& make);
    void recenter();
    QWidget* widget() const { return m_widget; }
    /// The "…" progress mark panes show before their first read.
    static QWidget* progress(QWidget* host);
    /// The busy bar (120 × 8) the queries and nodes panes show before their first read.
    static QWidget* progressBar(QWidget* host);

private:
    static constexpr int margin = 8;
    QAbstractItemView* m_table;
    QPointer<QWidget> m_widget;
    QString m_key;
};

} // namespace velto
