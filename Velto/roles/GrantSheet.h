#pragma once

// The sheet that grants one role privileges on a table or view, on all tables or all
// sequences of a schema (optionally those created later too), on a schema or on the
// connected database, showing the exact statements first. The pickers read the catalog
// as it stood when the sheet opened.

#include "Velto/roles/RolesModel.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QDialog>
#include <QSet>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace velto {

class RoleSQLPreview;
class SheetFooter;

class GrantSheet : public QDialog {
    Q_OBJECT
public:
    enum class Target { allTables, table, schema, allSequences, database };
    static QString label(Target target);
    static QStringList privilegesOf(Target target);

    GrantSheet(RolesModel& model, DatabaseRole role, std::shared_ptr<const Catalog> catalog,
               QWidget* parent = nullptr);

    Target target() const { return m_target; }
    void setTarget(Target target);
    const QString& schema() const { return m_schema; }
    void setSchema(const QString& schema);
    std::optional<quint32> table() const { return m_table; }
    void setTable(std::optional<quint32> oid);
    const QSet<QString>& chosen() const { return m_chosen; }
    void setChosen(QSet<QString> chosen);
    void setGrantOption(bool on);
    void setFuture(bool on);

    QStringList schemas() const;
    QList<CatalogRelation> tables() const;
    QStringList statements() const;

    QPushButton* grantButton() const;
    QComboBox* targetPicker() const { return m_targetPicker; }
    QComboBox* schemaPicker() const { return m_schemaPicker; }
    QComboBox* tablePicker() const { return m_tablePicker; }
    QLabel* noteLabel() const { return m_note; }
    QLabel* errorLabel() const;
    RoleSQLPreview* preview() const { return m_preview; }

    QCoro::Task<void> grant();

private:
    void build();
    void update();
    void rebuildPrivileges();
    void fillPickers();

    RolesModel& m_model;
    DatabaseRole m_role;
    std::shared_ptr<const Catalog> m_catalog;
    Target m_target = Target::allTables;
    QString m_schema = QStringLiteral("public");
    std::optional<quint32> m_table;
    QSet<QString> m_chosen{QStringLiteral("SELECT")};
    bool m_grantOption = false;
    bool m_future = false;
    bool m_isRunning = false;
    std::optional<PGError> m_error;
    bool m_filling = false;

    QComboBox* m_targetPicker = nullptr;
    QComboBox* m_schemaPicker = nullptr;
    QWidget* m_schemaRow = nullptr;
    QComboBox* m_tablePicker = nullptr;
    QWidget* m_tableRow = nullptr;
    QWidget* m_presets = nullptr;
    QVBoxLayout* m_privilegeColumn = nullptr;
    QList<QCheckBox*> m_privilegeToggles;
    QCheckBox* m_grantOptionToggle = nullptr;
    QCheckBox* m_futureToggle = nullptr;
    QLabel* m_note = nullptr;
    RoleSQLPreview* m_preview = nullptr;
    SheetFooter* m_footer = nullptr;
};

} // namespace velto
