#pragma once

// Machine sleep and wake as logind reports them: its PrepareForSleep(bool) signal on the
// system bus, true just before a suspend, false once the machine is awake again. The
// watcher turns the false into didWake(). Without a system bus (containers, tests) it
// listens to nothing; handlePrepareForSleep is then the only way in, and it is the same
// path the bus signal takes. Main thread.

#include <QObject>

namespace velto {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    enum class Source {
        systemBus, ///< subscribes to logind on the system bus when one answers
        none,      ///< the in-memory form: only handlePrepareForSleep reports
    };

    explicit SleepWatcher(Source source = Source::systemBus, QObject* parent = nullptr);
    ~SleepWatcher() override;

    /// Whether the logind subscription is in place.
    bool isSubscribed() const { return m_subscribed; }

public slots:
    /// logind's PrepareForSleep: `start` true before a suspend, false after the wake.
    void handlePrepareForSleep(bool start);

signals:
    void willSleep();
    void didWake();

private:
    bool m_subscribed = false;
};

} // namespace velto
