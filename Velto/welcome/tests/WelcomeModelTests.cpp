// The welcome window's model: saving from the editor, pending requests, the stored sort,
// dropped files and the launch automation that runs once per process.

#include "../../app/tests/AppModelTestSupport.h"
#include "Velto/welcome/WelcomeModel.h"
#include "VeltoCore/connections/ConnectionStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::test;

namespace {

struct WelcomeFixture {
    explicit WelcomeFixture(LaunchOptions launch = {}) : f(std::move(launch)) {
        f.installWindowActions();
        WelcomeModel::resetLaunchHandled();
        model = std::make_unique<WelcomeModel>(*f.model, *f.defaults,
                                               [this](const QString& id) { windows << id; });
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    ModelFixture f;
    QStringList windows;
    std::unique_ptr<WelcomeModel> model;
};

} // namespace

TEST(WelcomeModel, SavingStoresAndOpensOnlyWhenAsked) {
    WelcomeFixture w;
    ConnectionProfile p = serverProfile("Shop", "shop");
    w.model->saveProfile(p, QStringLiteral("pw"), false);
    EXPECT_TRUE(w.f.model->store().profile(p.id));
    EXPECT_TRUE(w.f.opened.isEmpty()) << "no connect asked";

    w.model->saveProfile(p, std::nullopt, true);
    ASSERT_EQ(w.f.opened.size(), 1);
    EXPECT_EQ(w.f.opened[0].profileID, p.id);
    EXPECT_EQ(w.f.dismissed, QStringList{"welcome"});

    // An open window of the profile comes forward: the same window value again.
    w.f.model->registerWindow(w.f.opened[0].windowID, p.id);
    w.model->saveProfile(p, std::nullopt, true);
    ASSERT_EQ(w.f.opened.size(), 2);
    EXPECT_EQ(w.f.opened[1].windowID, w.f.opened[0].windowID);
}

TEST(WelcomeModel, AFailedSaveShowsItsErrorAndOpensNothing) {
    WelcomeFixture w;
    // A password the keyring cannot keep.
    w.f.secrets->failWrites = true;
    ConnectionProfile p = serverProfile("Shop", "shop");
    p.passwordStorage = PasswordStorage::keychain;
    w.model->saveProfile(p, QStringLiteral("pw"), true);
    ASSERT_TRUE(w.model->error().has_value());
    EXPECT_EQ(*w.model->error(), "Keyring error: The keyring is locked");
    EXPECT_TRUE(w.f.opened.isEmpty());
}

TEST(WelcomeModel, PendingEditorRequestsAreServedOnce) {
    WelcomeFixture w;
    ConnectionProfile saved = serverProfile("Saved", "main");
    w.f.model->store().upsert(saved, QStringLiteral("pw"));

    w.f.model->setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::New{}});
    ASSERT_TRUE(w.model->editing());
    EXPECT_TRUE(w.model->editing()->isNew);
    EXPECT_FALSE(w.f.model->pendingEditor());

    // An edit request replaces what the editor shows, with the saved password.
    w.f.model->setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::Edit{saved.id}});
    ASSERT_TRUE(w.model->editing());
    EXPECT_FALSE(w.model->editing()->isNew);
    EXPECT_EQ(w.model->editing()->profile.id, saved.id);
    EXPECT_EQ(w.model->editing()->password, "pw");

    // A new request while the import sheet is up is consumed and lost.
    w.model->endEditing();
    w.model->setImporting(QList<ImportCandidate>{});
    w.f.model->setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::New{}});
    EXPECT_FALSE(w.model->editing());
    EXPECT_FALSE(w.f.model->pendingEditor());
}

TEST(WelcomeModel, TheSortIsStoredForEveryWelcomeWindow) {
    WelcomeFixture w;
    EXPECT_EQ(w.model->sort(), ConnectionSort::manual);
    w.model->setSort(ConnectionSort::recent);
    WelcomeModel next(*w.f.model, *w.f.defaults, nullptr);
    EXPECT_EQ(next.sort(), ConnectionSort::recent);
    w.f.defaults->set(QStringLiteral("connectionSort"), "Name");
    EXPECT_EQ(next.sort(), ConnectionSort::manual);
}

TEST(WelcomeModel, LaunchAutomationRunsOnceAndDroppedFilesOpenOnlyDatabases) {
    LaunchOptions launch;
    launch.shortcuts = true;
    launch.autoconnectURL = QStringLiteral("postgres://app@db.example.com/shop");
    WelcomeFixture w(launch);
    w.model->appeared();
    w.settle();
    EXPECT_EQ(w.windows, QStringList{"shortcuts"});
    ASSERT_EQ(w.f.opened.size(), 1);
    EXPECT_FALSE(w.f.model->store().profile(w.f.opened[0].profileID)) << "never saved";
    w.model->appeared();
    w.settle();
    EXPECT_EQ(w.windows, QStringList{"shortcuts"});
    EXPECT_EQ(w.f.opened.size(), 1);

    const QString text = w.f.dir.filePath("notes.sql");
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("SELECT 1;");
    t.close();
    EXPECT_FALSE(w.model->openDroppedFiles({text}));
    const QString db = w.f.dir.filePath("shop.sqlite");
    QFile d(db);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    d.write(QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\0'));
    d.close();
    EXPECT_TRUE(w.model->openDroppedFiles({text, db}));
    EXPECT_EQ(w.f.opened.size(), 2);
}

TEST(WelcomeModel, DeletingIsConfirmedAndRefusedWhileOpen) {
    WelcomeFixture w;
    ConnectionProfile a = serverProfile("A", "main");
    w.f.model->store().upsert(a, std::nullopt);
    w.model->setSelection({a.id});
    w.model->confirmDelete(w.model->selectedProfiles());
    ASSERT_EQ(w.model->deleting().size(), 1);
    w.f.model->registerWindow(QUuid::createUuid(), a.id);
    w.model->deleteConfirmed();
    EXPECT_TRUE(w.model->deleting().isEmpty());
    EXPECT_TRUE(w.model->error());
    EXPECT_EQ(w.model->selection().size(), 1);
    EXPECT_TRUE(w.f.model->store().profile(a.id));
}

// A change of the list whose connections file couldn't be written was only logged: the list
// showed it while the file, and the next launch, didn't have it.
TEST(WelcomeModel, AListChangeThatCouldntBeSavedIsSaid) {
    struct Case {
        const char* name;
        std::function<void(WelcomeModel&, const ConnectionProfile&, const QUuid& folder)> change;
    };
    const Case cases[] = {
        {"duplicate",
         [](WelcomeModel& m, const ConnectionProfile& p, const QUuid&) { m.duplicate(p); }},
        {"favourite", [](WelcomeModel& m, const ConnectionProfile& p,
                         const QUuid&) { m.toggleFavorite({p.id}, false); }},
        {"colour", [](WelcomeModel& m, const ConnectionProfile& p,
                      const QUuid&) { m.setColor({p.id}, ConnectionColor::red); }},
        {"move to a folder", [](WelcomeModel& m, const ConnectionProfile& p,
                                const QUuid& f) { m.moveToFolder({p.id}, f); }},
        {"new folder",
         [](WelcomeModel& m, const ConnectionProfile& p, const QUuid&) { m.newFolder({p.id}); }},
        {"delete a folder",
         [](WelcomeModel& m, const ConnectionProfile&, const QUuid& f) { m.deleteFolder(f); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WelcomeFixture w;
        ConnectionStore& store = w.f.model->store();
        const ConnectionProfile p = serverProfile("A", "main");
        store.upsert(p, std::nullopt);
        const QUuid folder = store.addFolder(QStringLiteral("Work")).id;
        // A connections file that is a link to nothing is never written through.
        ASSERT_TRUE(QFile::remove(store.fileURL()));
        ASSERT_TRUE(QFile::link(w.f.dir.filePath("nowhere.json"), store.fileURL()));
        row.change(*w.model, p, folder);
        ASSERT_TRUE(w.model->error()) << "nothing was said";
        EXPECT_TRUE(w.model->error()->startsWith("The saved connections weren’t written"))
            << w.model->error()->toStdString();
        EXPECT_EQ(w.model->errorTitle(), WelcomeModel::kFailureTitle);
    }
}

namespace {
QStringList g_perfLines;
void recordPerf(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category).endsWith("Perf")) {
        g_perfLines << message;
    }
}
} // namespace

TEST(WelcomeModel, TheFirstPaintIsLoggedOncePerProcess) {
    QLoggingCategory::setFilterRules(QStringLiteral("com.dunfeltix.Velto.Perf.info=true"));
    g_perfLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordPerf);
    {
        WelcomeFixture w;
        w.model->appeared();
        w.settle();
        w.model->appeared();
        w.settle();
    }
    {
        // A second window of the same process logs nothing more.
        ModelFixture f;
        WelcomeModel again(*f.model, *f.defaults, [](const QString&) {});
        again.appeared();
        QCoreApplication::processEvents();
    }
    qInstallMessageHandler(previous);
    ASSERT_EQ(g_perfLines.size(), 1) << g_perfLines.join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression("^Welcome painted (\\d+ ms|\\?) after process start$")
                    .match(g_perfLines[0])
                    .hasMatch())
        << g_perfLines[0].toStdString();
}
