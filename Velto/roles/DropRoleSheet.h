#pragma once

// The sheet that drops one role: by default what it owns in the connected database goes
// to an heir and its privileges there go, then the role; the statements show first, and
// a production connection asks for the role's name (DropSheet).

#include "Velto/roles/DropSheet.h"
#include "Velto/roles/RolesModel.h"

class QCheckBox;
class QComboBox;

namespace velto {

class DropRoleSheet : public DropSheet {
    Q_OBJECT
public:
    DropRoleSheet(RolesModel& model, DatabaseRole role, QWidget* parent = nullptr);

    QList<DatabaseRole> heirCandidates() const;
    QStringList statements() const override;
    const QString& heir() const { return m_heir; }

    void setReassign(bool on);
    void setHeir(const QString& heir);

    QComboBox* heirPicker() const { return m_heirPicker; }

protected:
    /// A hand-over needs an heir.
    bool optionsReady() const override;

private:
    void build();
    void refresh();
    QString databaseName() const;

    RolesModel& m_model;
    DatabaseRole m_role;
    bool m_reassign = true;
    QString m_heir;

    QCheckBox* m_reassignToggle = nullptr;
    QComboBox* m_heirPicker = nullptr;
    QWidget* m_heirRow = nullptr;
};

} // namespace velto
