#pragma once

// Fills the window of a connection whose password is asked at every connect: a lock, the
// "Password for …" title, a masked field, Cancel (Escape) and Connect (Return). Submit hands
// on whatever the field holds, the empty text included.

#include "VeltoCore/connections/ConnectionProfile.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

class PasswordPrompt : public QWidget {
    Q_OBJECT
public:
    PasswordPrompt(const ConnectionProfile& profile, std::function<void(const QString&)> submit,
                   std::function<void()> cancel, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLineEdit* field() const { return m_field; }
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    std::function<void(const QString&)> m_submit;
    std::function<void()> m_cancelAction;
    QLabel* m_title = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace velto
