#pragma once

// A model on a temporary application folder, an in-memory secret store that counts its
// writes, a settable clock and scripted panels.

#include "Velto/app/AppModel.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace velto::test {

// Wraps the in-memory store and can be told to refuse writes or deletes, as a locked keyring
// would. Reading keeps working in both cases.
class CountingSecretStore final : public SecretStore {
public:
    std::optional<QString> secret(const QUuid& id, SecretKind kind) override {
        return inner.secret(id, kind);
    }
    void setSecret(const QString& s, const QUuid& id, SecretKind kind,
                   const QString& label) override {
        // Refusing comes before counting, so a refused write leaves both the count and the stored
        // secret as they were.
        if (failWrites) {
            throw SecretStoreError(-25293, "The keyring is locked");
        }
        ++writes;
        inner.setSecret(s, id, kind, label);
    }
    void deleteSecret(const QUuid& id, SecretKind kind) override {
        if (failDeletes) {
            throw SecretStoreError(-25293, "The keyring is locked");
        }
        inner.deleteSecret(id, kind);
    }
    // In memory: its calls run where they are made.
    bool answersAtOnce() const override { return true; }

    InMemorySecretStore inner;
    int writes = 0;
    bool failWrites = false;
    bool failDeletes = false;
};

// Answers each panel before the asking call returns, so a test sets the answer first and can check
// the outcome right after. An answer without a value means that the user cancelled.
class ScriptedPresenter final : public AppPresenter {
public:
    void chooseFiles(const QString& message, const QStringList& types,
                     std::function<void(std::optional<QStringList>)> done) override {
        lastMessage = message;
        lastTypes = types;
        done(filesToChoose);
    }
    void chooseNewFile(const QString& proposed, const QString& message, const QStringList&,
                       std::function<void(std::optional<QString>)> done) override {
        lastProposed = proposed;
        lastMessage = message;
        done(newFileToChoose);
    }
    void showAlert(const QString& message, const QString& informative) override {
        alerts.append({message, informative});
    }
    void showError(const QString& message) override { errors.append(message); }
    void beep() override { ++beeps; }
    void noteRecentDocument(const QString& path) override { recent.append(path); }

    std::optional<QStringList> filesToChoose;
    std::optional<QString> newFileToChoose;
    QString lastMessage, lastProposed;
    QStringList lastTypes;
    QList<std::pair<QString, QString>> alerts;
    QStringList errors, recent;
    int beeps = 0;
};

// Records the files it is given instead of reading them, and returns whatever unsaved work and
// name the test has put in its fields.
class FakeWorkspace final : public WorkspaceHandle {
public:
    void openFile(const QString& path) override { opened.append(path); }
    QStringList unsavedWorkSummary(bool) const override { return unsaved; }
    QString profileDisplayName() const override { return name; }
    void prepareForTermination() override { ++terminations; }
    QStringList opened;
    QStringList unsaved;
    QString name;
    int terminations = 0;
};

// The model holds pointers to members of this fixture and callbacks that capture it, so the
// fixture must stay at one address for as long as the model lives.
struct ModelFixture {
    explicit ModelFixture(LaunchOptions launch = {}) {
        // Has to precede make(), which takes the address of the value inside. It is created once,
        // so the defaults carry over to every later model.
        defaults.emplace(dir.filePath("config/defaults.json"));
        secrets = std::make_shared<CountingSecretStore>();
        make(std::move(launch));
    }

    void make(LaunchOptions launch = {}) {
        // Ends the old model before the new one starts, so two models never work on the same
        // folder and defaults at once.
        model.reset();
        AppModel::Environment env;
        env.launch = std::move(launch);
        env.defaults = &*defaults;
        env.supportDirectory = support();
        env.secrets = keyring ? keyring : std::shared_ptr<SecretStore>(secrets);
        env.presenter = &presenter;
        // Reads the field on each call, so a test can move the time without building the model
        // again.
        env.now = [this] { return clock; };
        env.exportTrustRoots = [this](const QString&, std::int64_t) -> std::optional<QString> {
            ++trustRootExports;
            return trustRoots;
        };
        env.exportTrustRootsAtStart = false;
        env.screens = [this] { return screens; };
        // Copied here, as is reconfigure below: a change made after this call has no effect until
        // the next make().
        env.sampleScriptPath = sampleScript;
        env.executableDirectory = dir.filePath("bin");
        env.reconfigureSession = reconfigure;
        env.connectedEvent = [this] { ++connectedEvents; };
        model = std::make_unique<AppModel>(std::move(env));
    }

    QString support() const { return dir.filePath("data/Velto"); }

    /// Installs window actions that record what was opened and dismissed.
    void installWindowActions() {
        // The actions are set on the current model, so after another make() they must be installed
        // again. The opened and dismissed lists belong to the fixture and keep their earlier
        // entries.
        model->openWindowAction = [this](const WorkspaceWindowValue& v) { opened.append(v); };
        model->dismissWindowAction = [this](const QString& id) { dismissed.append(id); };
    }

    QTemporaryDir dir;
    std::optional<UserDefaults> defaults;
    std::shared_ptr<CountingSecretStore> secrets;
    /// Put in the secrets' place by the next make() (a real keyring).
    std::shared_ptr<SecretStore> keyring;
    ScriptedPresenter presenter;
    // Stands still at noon UTC until a test sets it.
    QDateTime clock = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
    QList<std::pair<QRectF, QRectF>> screens;
    QString sampleScript = QStringLiteral(VELTO_SOURCE_DIR "/resources/music-store.sql");
    std::function<QCoro::Task<void>(std::shared_ptr<DatabaseSession>, ConnectionProfile,
                                    PGConnectionConfig)>
        reconfigure;
    int connectedEvents = 0;
    /// The exporter's answer, and how often it was asked.
    std::optional<QString> trustRoots;
    int trustRootExports = 0;
    QList<WorkspaceWindowValue> opened;
    QStringList dismissed;
    // Declared last so that it is destroyed first, while the presenter, defaults and folder it
    // uses still exist.
    std::unique_ptr<AppModel> model;
};

// Each call makes a new id, so two profiles with equal arguments remain distinct in a store.
inline ConnectionProfile serverProfile(const QString& name, const QString& database) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.host = "db.example.com";
    p.user = "alice";
    p.database = database;
    p.createdAt = QDateTime::currentDateTimeUtc();
    return p;
}

} // namespace velto::test
