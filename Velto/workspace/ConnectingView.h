#pragma once

// The card shown while a window's session is being made and connected, and over the
// workspace while it reconnects: a spinner, "Connecting to …", the profile's subtitle, a
// notice when there is one (the keyring awaited, the SSH tunnel's), and Cancel (Escape),
// whose action the window gives (it closes the window, or ends a wait for the keyring).

#include "VeltoCore/connections/ConnectionProfile.h"

#include <QFrame>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace velto {

class ConnectingView : public QFrame {
    Q_OBJECT
public:
    ConnectingView(const ConnectionProfile& profile, std::function<void()> cancel,
                   QWidget* parent = nullptr);

    /// Shows the notice under the subtitle; none hides the line.
    void setNotice(const std::optional<QString>& notice);

    QLabel* titleLabel() const { return m_title; }
    QLabel* noticeLabel() const { return m_notice; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    std::function<void()> m_cancelAction;
    QLabel* m_title = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace velto
