#pragma once

#include <QMainWindow>

class QListWidget;

namespace velto {

class AppModel;

/// The "Welcome to Velto" window: the version line, the saved connections (double-click or
/// Return opens one) and the ways to start without one.
class WelcomeWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit WelcomeWindow(AppModel& app, QWidget* parent = nullptr);

private:
    void reload();

    AppModel& m_app;
    QListWidget* m_list = nullptr;
};

} // namespace velto
