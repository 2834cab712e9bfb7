#pragma once

// Runs the scripted MongoDB peer (mongo_peer.py, written from the public wire protocol
// documents; pymongo accepts it, see MongoPeerTest) on loopback for one test, and reads
// back the commands it received.

#include "MongoClient/connection/MongoConfig.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace velto::test {

/// Debian's interpreter: a python3 earlier on PATH (pyenv and the like) has no bson.
inline const char* debianPython = "/usr/bin/python3";

class MongoPeer {
public:
    /// Starts the peer with `scenario` (see mongo_peer.py); throws std::runtime_error when
    /// it does not come up.
    explicit MongoPeer(QJsonObject scenario);
    ~MongoPeer();
    MongoPeer(const MongoPeer&) = delete;
    MongoPeer& operator=(const MongoPeer&) = delete;

    /// One port per member, in the scenario's order.
    QList<int> ports() const { return m_ports; }
    int port(int member = 0) const { return m_ports.value(member); }
    MongoHost host(int member = 0) const;
    /// Received commands, in order; only those named `command` when given.
    QList<QJsonObject> commands(const QString& command = QString()) const;
    /// The names of the received commands, in order.
    QStringList commandNames() const;
    /// Settings for member 0: no user, database "app", TLS off, 5 s.
    MongoConfig config() const;
    /// Another client's write: Debian's pymongo (signed in as `user` against admin when
    /// one is given) runs $set of `field` to the text `value` on the document of
    /// `collection` ("db.coll") whose _id is the ObjectId `id`. Gives the matched count it
    /// printed, or what went wrong.
    std::string pymongoSets(const QString& collection, const QString& id, const QString& field,
                            const QString& value, const QString& user = {},
                            const QString& password = {}) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QList<int> m_ports;
};

} // namespace velto::test
