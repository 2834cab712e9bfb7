#pragma once

#include "Velto/welcome/EditorRequest.h"
#include "VeltoCore/connectiontest/ConnectionTester.h"
#include "VeltoCore/ssh/SSHHandOver.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace velto {

class SSHAsker;

/// The connection editor sheet: every saved setting of a profile, the fields shown by the
/// engine chosen; Test, Cancel, Save and the confirm button (save and connect). Saving is the
/// caller's: `save` gets the form's profile, the password to store and whether to connect.
class ConnectionEditor : public QDialog {
    Q_OBJECT
public:
    using Save = std::function<void(ConnectionProfile, std::optional<QString>, bool)>;
    /// Where the system's trust roots are exported to, asked when a test starts.
    using TrustRoots = std::function<std::optional<QString>()>;
    ConnectionEditor(EditorRequest request, Save save, QWidget* parent = nullptr);

    void setTrustRoots(TrustRoots trustRoots) { m_trustRoots = std::move(trustRoots); }
    /// Replaces what saving calls.
    void setSave(Save save) { m_save = std::move(save); }
    /// What a save would end that can't be had back, asked before `save` runs: the
    /// question's detail, or none. With one, the editor asks first; Cancel saves nothing and
    /// keeps the form.
    using SaveLoss = std::function<std::optional<QString>(const ConnectionProfile&)>;
    void setSaveLoss(SaveLoss loss) { m_saveLoss = std::move(loss); }
    /// The question "Roll back the open transaction?" while it is asked; null otherwise.
    QMessageBox* lossQuestion() const { return m_lossQuestion; }

    /// What the last successful test told ssh, for the connect of `saved` that follows:
    /// none unless that test went through the same tunnel as `saved` and ssh asked for a
    /// secret. Held in memory only, until the next test or the editor's end.
    std::optional<SSHHandOver> sshHandOver(const ConnectionProfile& saved) const;

    /// The profile as the form holds it (the request's id, dates, folder and marks kept).
    ConnectionProfile profile() const;
    /// The password `save` gets: none unless the profile keeps it in the keyring and isn't
    /// an SQLite file; else the field's text, the empty text included. The editor gives none
    /// too while the saved password is unknown (still being read, or its read failed) and
    /// the user typed none: the saved one stays as it is.
    static std::optional<QString> passwordToStore(const ConnectionProfile& profile,
                                                  const QString& field);
    /// The keyring's answer for a request opened with passwordPending: the saved password,
    /// or none when it couldn't be read (the field then says the saved one stays). What the
    /// user typed meanwhile is kept.
    void setSavedPassword(const std::optional<QString>& password);
    /// "Save & Reconnect" for a saved profile; "Save & Open" for a new SQLite file and
    /// "Save & Connect" for a new server.
    static QString confirmTitle(bool isNew, bool sqlite);

    /// The title of a TLS mode for an engine: the wire clients' require encrypts without
    /// checking the certificate, and the title says so.
    static QString sslTitle(ConnectionProfile::SSLMode mode, DatabaseEngine engine);

    /// Runs the connection tester with the form's settings (and the trust roots as the CA
    /// file of the verifying modes) and shows its result; ssh's questions come to the
    /// editor's question row.
    QCoro::Task<void> runTest();
    /// The last test's result: "Testing…", "Connected", or the failure's message.
    QString testStatus() const;
    /// The last successful test's report, one fact a line; empty otherwise.
    QString testReport() const;
    bool isTesting() const { return m_testing; }
    /// The lines of a report: latency, server, sign-in, TLS, SSH host, cluster.
    static QStringList reportLines(const ConnectionTester::Report& report, DatabaseEngine engine);
    /// The asker of ssh's questions during a test.
    SSHAsker* sshAsker() const { return m_asker; }

    /// After a save the keyring refused: the form stays open with the failure and two ways
    /// on, keeping the password for this session only or saving without it; `choose` gets
    /// which (true: this session), then the editor closes.
    void offerSavingWithoutKeyring(const QString& failure,
                                   std::function<void(bool keepForSession)> choose);
    /// The failure line of that offer; none before one.
    QLabel* keyringFailure() const { return m_keyringFailure; }
    /// A save that `save` could not finish at once (the keyring is asked): the form says it
    /// waits for the keyring, its buttons but Cancel rest, and Cancel (Escape) calls `stop`
    /// instead of closing. saveEnded() follows.
    void waitForSave(std::function<void()> stop);
    /// The save ended: the editor closes, unless a failure was shown meanwhile.
    void saveEnded();
    /// A save that failed: the form stays open with what the user typed, and says why
    /// beside it.
    void showSaveFailure(const QString& reason);
    /// The line under the form that says a save waits or failed; hidden otherwise.
    QLabel* saveNotice() const { return m_saveNotice; }
    bool isWaitingForSave() const { return static_cast<bool>(m_stopSave); }

    QLineEdit* field(const QString& name) const;
    QComboBox* choice(const QString& name) const;
    QSpinBox* number(const QString& name) const;
    QPushButton* button(const QString& name) const;

    /// Cancel and Escape: end a save's wait for the keyring while there is one, else close.
    void reject() override;

signals:
    void testFinished();

private:
    DatabaseEngine chosenEngine() const;
    /// The untyped server fields take the chosen engine's defaults.
    void followEngineDefaults();
    /// A new profile's untouched TLS choice follows the host: verified across the network.
    void followHostDefaults();
    void showSSHQuestion();
    void answerSSHQuestion(bool accept);
    void showEngineFields();
    /// The password field takes text only where the chosen storage uses a password.
    void offerPasswordField();
    void finish(bool connect);
    /// The save itself, once nothing stands in its way.
    void save(const ConnectionProfile& edited, const std::optional<QString>& password,
              bool connect);

    EditorRequest m_request;
    Save m_save;
    SaveLoss m_saveLoss;
    QPointer<QMessageBox> m_lossQuestion;
    TrustRoots m_trustRoots;
    QFormLayout* m_form = nullptr;
    QComboBox* m_engine = nullptr;
    QGroupBox* m_ssh = nullptr;
    QCheckBox* m_acceptNewHostKeys = nullptr;
    QCheckBox* m_manualCommit = nullptr;
    QPlainTextEdit* m_startupSQL = nullptr;
    QPlainTextEdit* m_extra = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_report = nullptr;
    SSHAsker* m_asker = nullptr;
    QWidget* m_sshQuestion = nullptr;
    QLabel* m_sshPrompt = nullptr;
    QLineEdit* m_sshAnswer = nullptr;
    QPushButton* m_sshContinue = nullptr;
    /// What had the keys before the question row took them.
    QPointer<QWidget> m_beforeQuestion;
    QPushButton* m_confirm = nullptr;
    QWidget* m_keyringOffer = nullptr;
    QLabel* m_keyringFailure = nullptr;
    std::function<void(bool)> m_withoutKeyring;
    bool m_saveRefused = false;
    QLabel* m_saveNotice = nullptr;
    bool m_saveFailureShown = false;
    /// Set while a save waits for the keyring.
    std::function<void()> m_stopSave;
    /// What the field says of the saved password.
    enum class SavedPassword { known, pending, unread };
    SavedPassword m_savedPassword = SavedPassword::known;
    bool m_passwordTyped = false;
    /// The engine whose defaults the server fields were last given.
    DatabaseEngine m_fieldsEngine = DatabaseEngine::postgres;
    /// The host whose TLS default the choice was last given.
    QString m_fieldsHost;
    bool m_testing = false;
    /// The secrets the running test gave ssh, prompt and answer.
    QList<std::pair<QString, QString>> m_testSecrets;
    /// Raised by Cancel on one of ssh's questions: the running test's tunnel start ends.
    std::shared_ptr<std::atomic<bool>> m_testCancel;
    /// Those of the last test that connected.
    std::optional<SSHHandOver> m_handOver;
    /// Raised when the engine changes: a test of the engine before shows no result.
    int m_testGeneration = 0;
};

} // namespace velto
