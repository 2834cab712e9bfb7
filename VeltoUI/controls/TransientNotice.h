#pragma once

// A capsule with the host's latest notice: a green check for success, an orange triangle
// for an error, the message (at most six lines, wrapped to the capsule's width of at most
// 520 pixels; beyond them cut with "…" and whole in its tooltip) and a dismiss button. It reads the
// notice through the host's getter and clears it through the host's clear; a success notice clears
// itself 3 seconds after it is shown, on the boot clock so a suspend counts. An error notice stays
// until dismissed or replaced. Call sync() whenever the notice may have changed.

#include <QString>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace velto {

class BootTimer;
class ClampedLabel;

class TransientNotice : public QWidget {
    Q_OBJECT
public:
    /// What the capsule shows; a new id for every notice.
    struct Content {
        QUuid id;
        QString message;
        bool isError = false;
    };
    using Getter = std::function<std::optional<Content>()>;
    using Clear = std::function<void()>;

    static constexpr std::chrono::milliseconds kSuccessLifetime{3000};
    static constexpr int kMaxLines = 6;

    TransientNotice(Getter notice, Clear clear, QWidget* parent = nullptr,
                    std::chrono::milliseconds lifetime = kSuccessLifetime);
    ~TransientNotice() override;

    /// Shows the bound notice; a new success notice (a new id) starts its lifetime afresh.
    void sync();

    QString message() const;
    /// The symbol shown: "checkmark.circle.fill" or "exclamationmark.triangle.fill".
    const QString& symbol() const { return m_symbol; }
    QToolButton* dismissButton() const { return m_dismiss; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void expire();

    Getter m_get;
    Clear m_clear;
    std::chrono::milliseconds m_lifetime;
    QLabel* m_icon;
    ClampedLabel* m_message;
    QToolButton* m_dismiss;
    QString m_symbol;
    BootTimer* m_timer;
    std::optional<QUuid> m_timedID; ///< the success notice the timer runs for
};

} // namespace velto
