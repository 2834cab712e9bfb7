#pragma once

// The content of a roles tab: a filterable list of the server's roles in Users, Groups
// and Built-in, with a bar to create roles, show the predefined ones and reload; the
// selected role's detail, or a loading, error or empty state; and the editor, grant and
// drop sheets and the confirmation of destructive changes whenever the model asks. The
// pane keeps no state: everything lives in the model.

#include "Velto/roles/DropRoleSheet.h"
#include "Velto/roles/GrantSheet.h"
#include "Velto/roles/RoleEditorSheet.h"
#include "Velto/roles/RolesModel.h"

#include <QMessageBox>

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace velto {

class MySQLAccountsView;
class RoleDetail;
class TransientNotice;

/// One line of the list: symbol, name, "you" and a superuser bolt.
class RoleRow : public QWidget {
    Q_OBJECT
public:
    explicit RoleRow(const DatabaseRole& role, QWidget* parent = nullptr);
    /// "alice, user, you, superuser".
    static QString accessibleText(const DatabaseRole& role);
    static QString symbolOf(const DatabaseRole& role);
};

class RolesView : public QWidget {
    Q_OBJECT
public:
    explicit RolesView(std::shared_ptr<RolesModel> model, QWidget* parent = nullptr);
    ~RolesView() override;

    RolesModel& model() const { return *m_model; }
    /// The accounts pane shown instead of the roles pane for MySQL sessions; else null.
    MySQLAccountsView* accountsView() const { return m_accountsView; }
    QLineEdit* filterField() const { return m_filter; }
    QTreeWidget* list() const { return m_list; }
    QToolButton* newButton() const { return m_new; }
    QCheckBox* builtInToggle() const { return m_builtIn; }
    QToolButton* reloadButton() const { return m_reload; }
    /// What the detail area shows now: a RoleDetail, an ErrorStateView, an
    /// EmptyStateView or a progress indicator.
    QWidget* detailArea() const { return m_detail; }
    TransientNotice* notice() const { return m_notice; }
    RoleEditorSheet* editorSheet() const { return m_editor; }
    GrantSheet* grantSheet() const { return m_grantSheet; }
    DropRoleSheet* dropSheet() const { return m_dropSheet; }
    QMessageBox* confirmation() const { return m_confirmation; }

    /// Starts a reload as the reload button does.
    void reload();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void fillList();
    void showDetail();
    void present();
    void placeNotice();

    std::shared_ptr<RolesModel> m_model;
    MySQLAccountsView* m_accountsView = nullptr;
    QLineEdit* m_filter = nullptr;
    QTreeWidget* m_list = nullptr;
    QProgressBar* m_listProgress = nullptr;
    QToolButton* m_new = nullptr;
    QCheckBox* m_builtIn = nullptr;
    QToolButton* m_reload = nullptr;
    QVBoxLayout* m_detailHolder = nullptr;
    QWidget* m_detail = nullptr;
    TransientNotice* m_notice = nullptr;
    QPointer<RoleEditorSheet> m_editor;
    QPointer<GrantSheet> m_grantSheet;
    QPointer<DropRoleSheet> m_dropSheet;
    QPointer<QMessageBox> m_confirmation;
    QList<RolesModel::Section> m_listed;
    std::optional<quint32> m_listedSelection;
    QString m_detailKey;
    bool m_filling = false;
};

} // namespace velto
