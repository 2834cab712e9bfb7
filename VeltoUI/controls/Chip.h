#pragma once

// A capsule label with an optional remove button; the help tag is `help`, or the title
// without one. Knows nothing of roles.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace velto {

class Chip : public QWidget {
    Q_OBJECT
public:
    Chip(QString title, std::optional<QString> help, bool removable, std::function<void()> remove,
         QWidget* parent = nullptr);

    QString title() const;
    /// The remove button; null when the chip is not removable.
    QToolButton* removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QToolButton* m_remove = nullptr;
};

} // namespace velto
