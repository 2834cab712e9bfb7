#pragma once

// The roles tab of a MySQL or MariaDB connection: a filterable list of the server's
// accounts in Users, Roles and Built-in, with a bar to create users and roles, show the
// server's own accounts and reload; the selected account's detail, or a loading, error or
// empty state; and the editor, grant and drop sheets and the confirmation of destructive
// changes whenever the model asks. The pane keeps no state: everything lives in the model.

#include "Velto/roles/AccountEditorSheet.h"
#include "Velto/roles/AccountGrantSheet.h"
#include "Velto/roles/DropAccountSheet.h"
#include "Velto/roles/MySQLAccountsModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace velto {

class TransientNotice;

class MySQLAccountsView : public QWidget {
    Q_OBJECT
public:
    explicit MySQLAccountsView(MySQLAccountsModel& model, QWidget* parent = nullptr);
    ~MySQLAccountsView() override;

    MySQLAccountsModel& model() const { return m_model; }
    QLineEdit* filterField() const { return m_filter; }
    QTreeWidget* list() const { return m_list; }
    QProgressBar* listProgress() const { return m_listProgress; }
    QLabel* permissionsNote() const { return m_note; }
    QToolButton* newButton() const { return m_new; }
    QCheckBox* builtInToggle() const { return m_builtIn; }
    QToolButton* reloadButton() const { return m_reload; }
    /// An AccountDetail, an ErrorStateView, an EmptyStateView or a progress indicator.
    QWidget* detailArea() const { return m_detail; }
    TransientNotice* notice() const { return m_notice; }
    AccountEditorSheet* editorSheet() const { return m_editor; }
    AccountGrantSheet* grantSheet() const { return m_grantSheet; }
    DropAccountSheet* dropSheet() const { return m_dropSheet; }
    QMessageBox* confirmation() const { return m_confirmation; }

    /// Starts a load as the reload button does.
    void reload();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void fillList();
    void showDetail();
    void present();
    void placeNotice();

    MySQLAccountsModel& m_model;
    QLineEdit* m_filter = nullptr;
    QTreeWidget* m_list = nullptr;
    QProgressBar* m_listProgress = nullptr;
    QLabel* m_note = nullptr;
    QToolButton* m_new = nullptr;
    QCheckBox* m_builtIn = nullptr;
    QToolButton* m_reload = nullptr;
    QVBoxLayout* m_detailHolder = nullptr;
    QWidget* m_detail = nullptr;
    TransientNotice* m_notice = nullptr;
    QPointer<AccountEditorSheet> m_editor;
    QPointer<AccountGrantSheet> m_grantSheet;
    QPointer<DropAccountSheet> m_dropSheet;
    QPointer<QMessageBox> m_confirmation;
    QList<MySQLAccountsModel::Section> m_listed;
    std::optional<QString> m_listedSelection;
    QString m_detailKey;
    bool m_filling = false;
};

} // namespace velto
