#pragma once

// The sheet that grants one MySQL or MariaDB account privileges on everything, on one
// database or on one table: the level, the database and table from the catalog, a
// checklist per level with three presets and "Everything", and the one GRANT statement
// it will run, shown while the user chooses. It closes itself on success.

#include "Velto/roles/MySQLAccountsModel.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QDialog>
#include <QSet>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace velto {

class RoleSQLPreview;
class SheetFooter;

class AccountGrantSheet : public QDialog {
    Q_OBJECT
public:
    enum class Level { server, database, table };
    static const QList<Level>& levels();
    /// "All Databases", "One Database", "One Table".
    static QString rawValue(Level level);
    static std::optional<Level> levelNamed(const QString& text);
    static QStringList privilegesOf(Level level);
    /// The three presets in button order: title and names.
    static const QList<std::pair<QString, QStringList>>& presets();

    AccountGrantSheet(MySQLAccountsModel& model, MySQLAccount account,
                      std::shared_ptr<const Catalog> catalog, QWidget* parent = nullptr);

    Level level() const { return m_level; }
    void setLevel(Level level);
    const QString& database() const { return m_database; }
    void setDatabase(const QString& database);
    const QString& table() const { return m_table; }
    void setTable(const QString& table);
    const QSet<QString>& chosen() const { return m_chosen; }
    void setChecked(const QString& privilege, bool on);
    void setAll(bool on);
    void setGrantOption(bool on);
    void applyPreset(const QStringList& names);

    QStringList databases() const;
    QStringList tables() const;
    QStringList offeredPrivileges() const { return privilegesOf(m_level); }
    QStringList grantedPrivileges() const;
    QString target() const;
    bool canGrant() const;
    QString statement() const;

    QPushButton* grantButton() const;
    QComboBox* databasePicker() const { return m_databasePicker; }
    QComboBox* tablePicker() const { return m_tablePicker; }
    QCheckBox* privilegeBox(const QString& name) const;
    QList<QCheckBox*> privilegeBoxes() const { return m_boxes; }
    QCheckBox* everythingToggle() const { return m_everything; }
    RoleSQLPreview* preview() const { return m_preview; }
    QLabel* errorLabel() const;

    QCoro::Task<void> grant();

private:
    void build();
    void fillPickers();
    void rebuildPrivileges();
    void update();

    MySQLAccountsModel& m_model;
    MySQLAccount m_account;
    std::shared_ptr<const Catalog> m_catalog;
    Level m_level = Level::database;
    QString m_database;
    QString m_table;
    QSet<QString> m_chosen{QStringLiteral("SELECT")};
    bool m_all = false;
    bool m_grantOption = false;
    bool m_isRunning = false;
    std::optional<PGError> m_error;
    bool m_filling = false;

    QButtonGroup* m_levelButtons = nullptr;
    QWidget* m_databaseRow = nullptr;
    QComboBox* m_databasePicker = nullptr;
    QComboBox* m_tablePicker = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<QCheckBox*> m_boxes;
    QCheckBox* m_everything = nullptr;
    QCheckBox* m_grantOptionToggle = nullptr;
    RoleSQLPreview* m_preview = nullptr;
    SheetFooter* m_footer = nullptr;
};

} // namespace velto
