#pragma once

#include "VeltoCore/connections/ConnectionFolder.h"
#include "VeltoCore/connections/ConnectionProfile.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace velto {

class ConnectionListItem;
/// Rows are compared by identity: the outline and the drop resolution recognise the very row.
using ConnectionListItemPtr = std::shared_ptr<const ConnectionListItem>;

/// One row of the connection outline: a section header, a folder with its connections, or a
/// connection. Fixed when made; a rebuild makes new rows.
class ConnectionListItem {
public:
    struct Folder {
        ConnectionFolder folder;
    };
    struct Connection {
        ConnectionProfile profile;
    };
    struct Header {};
    using Kind = std::variant<Folder, Connection, Header>;

    ConnectionListItem(QString id, Kind kind, QString title, QList<ConnectionListItemPtr> children)
        : m_id(std::move(id)), m_kind(std::move(kind)), m_title(std::move(title)),
          m_children(std::move(children)) {}

    const QString& id() const { return m_id; }
    const Kind& kind() const { return m_kind; }
    const QString& title() const { return m_title; }
    const QList<ConnectionListItemPtr>& children() const { return m_children; }

    /// The profile of a connection row.
    std::optional<ConnectionProfile> profile() const;
    /// The folder of a folder row.
    std::optional<ConnectionFolder> folder() const;
    bool isHeader() const { return std::holds_alternative<Header>(m_kind); }

private:
    QString m_id;
    Kind m_kind;
    QString m_title;
    QList<ConnectionListItemPtr> m_children;
};

} // namespace velto
