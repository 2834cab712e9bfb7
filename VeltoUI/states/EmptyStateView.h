#pragma once

// The shared view of an area with nothing to show: a tinted symbol, a title, an optional
// message and an optional row of actions. Filling, it centres itself in all the space it
// is given; otherwise it keeps its compact size. It keeps no state beyond what it shows.

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace velto {

class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    /// `actions` (may be null) becomes a child of the view.
    EmptyStateView(QString title, QString symbol, std::optional<QString> message, QColor tint,
                   bool fills, QWidget* actions = nullptr, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& symbol() const { return m_symbol; }
    const std::optional<QString>& message() const { return m_message; }
    bool fills() const { return m_fills; }
    QWidget* actions() const { return m_actions; }

private:
    QString m_title;
    QString m_symbol;
    std::optional<QString> m_message;
    bool m_fills;
    QWidget* m_actions;
};

} // namespace velto
