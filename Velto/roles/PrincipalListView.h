#pragma once

// The pane of a roles tab, for every kind of principal: a filterable list in the model's
// sections, with a bar to create principals, show the built-in ones and reload; the
// selected principal's detail (from the kind's detail factory), or a loading, error or
// empty state; and the kind's editor, grant and drop sheets and the confirmation of
// destructive changes whenever the model asks. The kind gives its texts and factories in
// Parts; the pane keeps no state: everything lives in the model.

#include "Velto/roles/PrincipalList.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace velto {

class TransientNotice;

template <typename Principal>
class PrincipalListView : public QWidget {
public:
    using Model = PrincipalList<Principal>;
    using EditorRequest = typename Model::EditorRequest;

    /// What the kind puts into the pane.
    struct Parts {
        QString filterPlaceholder;                         ///< "Filter roles"
        QList<std::pair<QString, EditorRequest>> newItems; ///< the New menu and its requests
        QString newToolTip;                                ///< while the session is writable
        /// Why the signed-in principal can't create one, when it can't (New is then off).
        std::function<std::optional<QString>()> newRefusal;
        QString builtInToolTip;
        QString listName;      ///< the list's accessible name, "Roles"
        QString reloadName;    ///< the reload button's accessible name, "Reload Roles"
        QString reloadToolTip; ///< "Reload roles"
        QString emptyTitle;    ///< the detail area's title with nothing selected
        QString emptyMessage;
        /// A note under the list while `showsNote` holds; none for no note.
        std::optional<QString> note;
        std::function<bool()> showsNote;
        std::function<QWidget*(const Principal&, QWidget* parent)> row;
        /// The detail page of the selected principal.
        std::function<QWidget*(const Principal&, QWidget* parent)> detail;
        std::function<QDialog*(const EditorRequest&, QWidget* parent)> editor;
        std::function<QDialog*(const Principal&, QWidget* parent)> grantSheet;
        std::function<QDialog*(const Principal&, QWidget* parent)> dropSheet;
    };

    PrincipalListView(std::shared_ptr<Model> model, Parts parts, QWidget* parent = nullptr);
    ~PrincipalListView() override;

    Model& principalList() const { return *m_model; }
    QLineEdit* filterField() const { return m_filter; }
    QTreeWidget* list() const { return m_list; }
    QProgressBar* listProgress() const { return m_listProgress; }
    /// The note's text; null for a kind without a note.
    QLabel* noteLabel() const { return m_note; }
    QToolButton* newButton() const { return m_new; }
    QCheckBox* builtInToggle() const { return m_builtIn; }
    QToolButton* reloadButton() const { return m_reload; }
    /// What the detail area shows now: the kind's detail, an ErrorStateView, an
    /// EmptyStateView or a progress indicator.
    QWidget* detailArea() const { return m_detail; }
    TransientNotice* notice() const { return m_notice; }
    QDialog* editorDialog() const { return m_editor; }
    QDialog* grantDialog() const { return m_grantSheet; }
    QDialog* dropDialog() const { return m_dropSheet; }
    QMessageBox* confirmation() const { return m_confirmation; }

    /// Starts a reload as the reload button does.
    void reload();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using Section = typename Model::Section;
    using ID = typename Model::ID;

    void sync();
    void fillList();
    /// The section titles in the secondary colour of the appearance in force.
    void tintSectionTitles();
    void showDetail();
    void present();
    /// The list beside the detail, or above it where the pane can't hold both side by side
    /// (a tab of 312 px at 800 px with the inspector, where the detail was cut at its edge).
    void arrange();

    std::shared_ptr<Model> m_model;
    Parts m_parts;
    QLineEdit* m_filter = nullptr;
    QTreeWidget* m_list = nullptr;
    QProgressBar* m_listProgress = nullptr;
    QWidget* m_noteRow = nullptr;
    QLabel* m_note = nullptr;
    QToolButton* m_new = nullptr;
    QCheckBox* m_builtIn = nullptr;
    QToolButton* m_reload = nullptr;
    QBoxLayout* m_pane = nullptr;
    QWidget* m_listColumn = nullptr;
    QWidget* m_across = nullptr;
    QWidget* m_down = nullptr;
    QWidget* m_detailArea = nullptr;
    QVBoxLayout* m_detailHolder = nullptr;
    QWidget* m_detail = nullptr;
    TransientNotice* m_notice = nullptr;
    QPointer<QDialog> m_editor;
    QPointer<QDialog> m_grantSheet;
    QPointer<QDialog> m_dropSheet;
    QPointer<QMessageBox> m_confirmation;
    QList<Section> m_listed;
    std::optional<ID> m_listedSelection;
    QString m_detailKey;
    bool m_filling = false;
};

} // namespace velto
