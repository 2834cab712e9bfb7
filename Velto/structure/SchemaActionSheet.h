#pragma once

// The sheet that confirms a drop, truncate, rename or refresh of a catalog object: what it
// will do in words and as the exact statement, the options the engine has, warnings about
// an open transaction and the read-only lock, and on production a typed name before a drop
// or truncate (TypedNameConfirmation), where Drop or Truncate is never the default button. It runs
// the statement, keeps the server's error on failure and closes on success. It reads the session
// and runs through a callback (the window's runSchemaStatement), so it can be tried without a
// window.

#include "ClientCore/PGError.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/structure/SchemaAction.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace velto {

class SheetFooter;
class WorkspaceModel;

class SchemaActionSheet : public QDialog {
    Q_OBJECT
public:
    /// Runs a statement and gives its failure (the window's runSchemaStatement).
    using Run = std::function<QCoro::Task<std::optional<PGError>>(QString)>;

    SchemaActionSheet(std::shared_ptr<DatabaseSession> session, SchemaAction action, Run run,
                      QWidget* parent = nullptr);
    /// The sheet of the window's pending action, running through the window's model.
    static QDialog* make(WorkspaceModel& model, const SchemaAction& action, QWidget* parent);

    const SchemaAction& action() const { return m_action; }
    /// The engine of the session's profile.
    DatabaseEngine engine() const;
    /// "collection" for a MongoDB table, else the object's kind name.
    QString objectNoun() const;
    /// A drop or truncate on a production connection.
    bool requiresTypedName() const;
    bool isSQLite() const { return engine() == DatabaseEngine::sqlite; }
    QString title() const;
    QString explanation() const;
    /// The statement as it reads now, without the preview's ";".
    QString statement() const;
    bool canRun() const;
    bool isRunning() const { return m_isRunning; }
    const std::optional<PGError>& error() const { return m_error; }

    /// Starts the statement when canRun holds and the session is not read-only.
    void run();
    /// The statement and ";" on the clipboard.
    void copySQL();

    // The parts the user works with (tests).
    QLineEdit* newNameField() const { return m_newName; }
    QLineEdit* typedNameField() const { return m_typedName; }
    QCheckBox* cascadeToggle() const { return m_cascade; }
    QCheckBox* restartIdentityToggle() const { return m_restartIdentity; }
    QCheckBox* concurrentlyToggle() const { return m_concurrently; }
    QPushButton* actionButton() const;
    QString previewText() const;
    QLabel* transactionLabel() const { return m_transaction; }
    QLabel* readOnlyLabel() const { return m_readOnly; }
    QWidget* typedNameBlock() const { return m_typedBlock; }

protected:
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<void> runStatement(QPointer<SchemaActionSheet> self, Run run, QString sql);
    void finish(std::optional<PGError> error);
    void refresh();
    SchemaActionOptions options() const;

    std::shared_ptr<DatabaseSession> m_session;
    SchemaAction m_action;
    Run m_run;
    bool m_isRunning = false;
    std::optional<PGError> m_error;

    QLineEdit* m_newName = nullptr;
    QCheckBox* m_cascade = nullptr;
    QCheckBox* m_restartIdentity = nullptr;
    QCheckBox* m_concurrently = nullptr;
    QTextEdit* m_preview = nullptr;
    QLabel* m_transaction = nullptr;
    QLabel* m_readOnly = nullptr;
    QWidget* m_typedBlock = nullptr;
    QLineEdit* m_typedName = nullptr;
    QLabel* m_errorDetail = nullptr;
    SheetFooter* m_footer = nullptr;
};

} // namespace velto
