#pragma once

// The toolbar's connection button: engine tile with a status dot, the connection's name,
// its environment badge, a short server version, a lock when encrypted and a spinner
// while the catalog loads. A click opens or closes the details popover. Everything is
// read from the window's model and session when they change; nothing is copied.

#include <QFrame>
#include <QPointer>
#include <QToolButton>

class QLabel;
class QProgressBar;

namespace velto {

class WorkspaceModel;
class ConnectionDetails;
class ElidedLabel;
class EnvironmentBadge;

/// A small square tile with the engine's short name and the status dot.
class EngineTileDot : public QWidget {
    Q_OBJECT
public:
    explicit EngineTileDot(QWidget* parent = nullptr);
    void set(const QString& text, const QColor& tint, const QColor& dot);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_tint, m_dot;
};

class ConnectionCapsule : public QToolButton {
    Q_OBJECT
public:
    ConnectionCapsule(WorkspaceModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool showDetails() const;
    void setShowDetails(bool on);
    ConnectionDetails* details() const { return m_details; }
    /// The label texts as shown (tests).
    QString nameText() const;
    QString versionText() const;

private:
    void refresh();

    WorkspaceModel& m_model;
    EngineTileDot* m_tile;
    ElidedLabel* m_name;
    EnvironmentBadge* m_badge;
    QLabel* m_version;
    QLabel* m_lock;
    QProgressBar* m_spinner;
    QPointer<ConnectionDetails> m_details;
};

/// The popover: the session's facts, the commit mode and begin menu for SQL engines, and
/// Refresh Schema / Edit Connection….
class ConnectionDetails : public QFrame {
    Q_OBJECT
public:
    ConnectionDetails(WorkspaceModel& model, QWidget* parent = nullptr);
    void rebuild();

signals:
    void dismissed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    WorkspaceModel& m_model;
};

} // namespace velto
