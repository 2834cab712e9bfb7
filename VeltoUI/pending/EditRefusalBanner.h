#pragma once

// A capsule that says why an edit was refused (or passes on a note) and goes away by
// itself: 5 seconds after a message is first shown (on the boot clock, which keeps counting
// while the machine sleeps) it calls the host's dismiss action, as the ✕ button does at
// once. A different message starts its own 5 seconds; a wait cut short by a new message or
// by the banner going away calls nothing, so every message stays its full time. Main
// thread only.

#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QToolButton;

namespace velto {

class BootTimer;
class ClampedLabel;

class EditRefusalBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kShownFor{5};

    /// `symbol` names the symbol shown before the message; `dismiss` clears the host's
    /// field that holds the message. `shownFor` is the wait (tests shorten it).
    EditRefusalBanner(QString message, QString symbol, std::function<void()> dismiss,
                      QWidget* parent = nullptr, std::chrono::nanoseconds shownFor = kShownFor);
    ~EditRefusalBanner() override;

    const QString& message() const { return m_message; }
    /// The same message keeps its running wait; a different one restarts it.
    void setMessage(const QString& message);
    /// When the wait ends, in boot-clock nanoseconds.
    std::optional<int64_t> dismissDeadline() const;
    QToolButton* dismissButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_message;
    std::function<void()> m_dismiss;
    std::chrono::nanoseconds m_shownFor;
    QLabel* m_symbol;
    ClampedLabel* m_text;
    QToolButton* m_close;
    BootTimer* m_timer;
};

} // namespace velto
