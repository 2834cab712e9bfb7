#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace velto {

/// One running application per user: the first launch listens on a per-user local socket;
/// a later launch hands its arguments to it and quits. The socket lives in the user's
/// runtime folder and only the user may connect.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `name` is the socket's file name inside `folder` (the runtime folder when empty).
    explicit SingleInstance(QString name, QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Listens when no other instance answers; true when this process is now the one.
    /// A socket left behind by a crashed instance is replaced.
    bool claim();

    /// Sends the arguments to the running instance; true when it took them.
    bool handOver(const QStringList& arguments, int timeoutMs = 3000);

    /// The socket's full path.
    const QString& path() const { return m_path; }

    /// The largest hand-over accepted; a longer one is dropped.
    static constexpr qint64 maxMessageBytes = 1 << 20;

signals:
    /// Arguments that a later launch handed over.
    void argumentsReceived(const QStringList& arguments);

private:
    void accept();

    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace velto
