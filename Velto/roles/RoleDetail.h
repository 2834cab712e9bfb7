#pragma once

// The right-hand page of the roles pane: everything about one role (header, attributes,
// memberships, members and privileges in the connected database) and the places where
// the user changes it. It runs no query: it reads the roles model and hands every change
// to it; removals and revokes go through the model's pending confirmation. A built-in
// role or a read-only session is locked: nothing offers a change.

#include "Velto/roles/PrincipalDetail.h"
#include "Velto/roles/RevokableRow.h"
#include "Velto/roles/RolesModel.h"

#include <QPointer>

class QMenu;

namespace velto {

class RoleSection;

/// One row of the privileges list: symbol, name, tags, keywords, and a Revoke button that
/// shows fully while the pointer is over the row.
class PrivilegeRow : public RevokableRow {
    Q_OBJECT
public:
    PrivilegeRow(RolePrivilege privilege, bool canRevoke, std::function<void()> revoke,
                 QWidget* parent = nullptr);
    const RolePrivilege& privilege() const { return m_privilege; }
    static QString symbolOf(RolePrivilege::Kind kind);

private:
    RolePrivilege m_privilege;
};

class RoleDetail : public PrincipalDetail {
    Q_OBJECT
public:
    RoleDetail(RolesModel& model, DatabaseRole role, QWidget* parent = nullptr);

    /// The role shown: the model's current copy of it, else the one given.
    DatabaseRole role() const;
    quint32 roleID() const { return m_role.oid; }
    bool isLocked() const;
    QString subtitle() const;
    /// Groups the role may join: no users, not itself, not the groups it is in.
    QList<DatabaseRole> groupCandidates() const;

    QMenu* addToGroupMenu() const { return m_addMenu; }

    void addToGroup(const DatabaseRole& group);
    void confirmRemoval(const QString& group);
    void confirmRevoke(const RolePrivilege& privilege);

private:
    struct Shown {
        DatabaseRole role;
        QList<DatabaseRole> roles;
        QList<RolePrivilege> privileges;
        bool loading = false;
        std::optional<PGError> error;
        bool readOnly = false;
        std::optional<QString> database;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    void refresh();
    void rebuild();
    QWidget* header(const DatabaseRole& role);
    QWidget* attributes(const DatabaseRole& role);
    QWidget* memberships(const DatabaseRole& role);
    QWidget* privilegesBlock(const DatabaseRole& role);

    RolesModel& m_model;
    DatabaseRole m_role;
    std::optional<Shown> m_shown;
    QMenu* m_addMenu = nullptr;
    QPointer<RoleSection> m_privilegesSection;
};

} // namespace velto
