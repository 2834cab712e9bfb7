#pragma once

// What the roles tab's drop sheets share, for roles and accounts alike: the title, what
// dropping means, the kind's own options, the statements that will run, on a production
// connection the name typed before Drop works (TypedNameConfirmation), and the footer
// with the failure, progress, Cancel and Drop, which is never the default button. Drop runs
// the statements through the model, clears the selection on success and closes the sheet.

#include "Velto/roles/PrincipalListModel.h"
#include "VeltoCore/connections/TypedNameConfirmation.h"
#include "sql/SQLDialect.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velto {

class RoleSQLPreview;
class SheetFooter;

class DropSheet : public QDialog {
    Q_OBJECT
public:
    bool asksForName() const { return m_confirmation.isAsked(); }
    bool canDrop() const;
    /// What Drop runs now.
    virtual QStringList statements() const = 0;
    void setTypedName(const QString& text);

    QLabel* explanation() const { return m_explanation; }
    QLabel* askLabel() const { return m_ask; }
    QLineEdit* nameField() const { return m_nameField; }
    RoleSQLPreview* preview() const { return m_preview; }
    QLabel* errorLabel() const;
    /// The failure's detail, at most six lines, the last ending in "…" when there are more;
    /// the whole detail is its tooltip then.
    QLabel* errorDetail() const { return m_errorDetail; }
    QPushButton* dropButton() const;

    QCoro::Task<void> drop();

protected:
    /// Whom the sheet drops.
    struct Subject {
        QString title;       ///< in “Drop “title”?” and the notice, "Dropped title."
        QString typedName;   ///< what a production connection asks to be typed
        QString explanation; ///< what dropping means
        int width = 500;
        SQLDialect dialect = SQLDialect::postgres;
    };

    DropSheet(PrincipalListModel& model, Subject subject, QWidget* parent);
    /// Where a kind puts its options, between the explanation and the statements.
    QVBoxLayout* options() const { return m_options; }
    /// Whether the options allow a drop (the typed name and a running drop aside).
    virtual bool optionsReady() const { return true; }
    /// Shows the statements, the failure and whether Drop works; the kind calls it once its
    /// options are built, and whenever they change.
    void update();

private:
    PrincipalListModel& m_model;
    Subject m_subject;
    TypedNameConfirmation m_confirmation;
    QString m_typedName;
    bool m_isRunning = false;
    std::optional<PGError> m_error;

    QVBoxLayout* m_options = nullptr;
    QLabel* m_explanation = nullptr;
    RoleSQLPreview* m_preview = nullptr;
    QLabel* m_ask = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLabel* m_errorDetail = nullptr;
    SheetFooter* m_footer = nullptr;
};

} // namespace velto
