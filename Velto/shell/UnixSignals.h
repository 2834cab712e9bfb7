#pragma once

#include <QObject>

class QSocketNotifier;

namespace velto {

/// Turns SIGTERM and SIGINT into a signal on the main thread, so that they take the same quit
/// path as the menu's Quit. One per process.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

signals:
    void quitRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace velto
