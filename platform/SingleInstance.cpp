#include "platform/SingleInstance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace velto {

SingleInstance::SingleInstance(QString name, QString folder, QObject* parent) : QObject(parent) {
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    m_path = QDir(folder).filePath(name);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(500)) {
            return false;
        }
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        // Nobody answered, so the socket file is a leftover of a crashed instance.
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path)) {
            delete m_server;
            m_server = nullptr;
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::handOver(const QStringList& arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    const QByteArray body =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    socket.write(body);
    socket.write("\n");
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // The running instance answers "ok" once it has the arguments.
    if (!socket.waitForReadyRead(timeoutMs)) {
        return false;
    }
    return socket.readAll().startsWith("ok");
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto* buffer = new QByteArray;
        auto finish = [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        };
        connect(socket, &QLocalSocket::disconnected, socket, finish);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > maxMessageBytes) {
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0) {
                return;
            }
            const QJsonDocument doc = QJsonDocument::fromJson(buffer->left(end));
            QStringList arguments;
            if (doc.isArray()) {
                for (const auto& value : doc.array()) {
                    arguments << value.toString();
                }
                socket->write("ok\n");
                socket->flush();
            }
            socket->disconnectFromServer();
            if (doc.isArray()) {
                emit argumentsReceived(arguments);
            }
        });
        // A peer that never finishes its message does not hold the socket for ever.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }
}

} // namespace velto
