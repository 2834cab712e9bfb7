// A compare tab in a running window whose connection goes through the local sshd with a
// passphrase key whose passphrase isn't saved: the other side's passphrase question shows
// in the window without blocking it, and its Cancel, Stop, closing the tab, moving it to a
// new window and closing the window end the other side's ssh and askpass at once.

#include "CompareTestSupport.h"

#include "Velto/workspace/SSHQuestionSheet.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "testsupport/SSHTestHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <sys/types.h>
#include <unistd.h>

using namespace velto;
using namespace velto::test;

namespace {

using Phase = SchemaCompareModel::Phase;
using Target = SchemaCompareModel::Target;

QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + "/snapshots/compare-ssh";
    QDir().mkpath(dir);
    return dir;
}

QByteArray procFile(pid_t pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A process counts as gone once it has ended, reaped or not.
bool isAlive(pid_t pid) {
    const QByteArray stat = procFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

pid_t parentOf(pid_t pid) {
    const QByteArray stat = procFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 ? pid_t(stat.mid(close + 2).split(' ').value(1).toInt()) : -1;
}

// The running processes whose parent is `parent` and whose command line holds `word`.
QList<pid_t> childrenWith(pid_t parent, const QByteArray& word) {
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && isAlive(pid) && parentOf(pid) == parent &&
            procFile(pid, "cmdline").contains(word)) {
            found.append(pid);
        }
    }
    return found;
}

class CompareThroughSSH : public PostgresCompare {
protected:
    void SetUp() override {
        PostgresCompare::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
        VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
        VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
        VELTO_REQUIRE_ENV(keyUser, "VELTO_TEST_SSH_KEY_USER");
        VELTO_REQUIRE_ENV(keyFile, "VELTO_TEST_SSH_KEY_FILE");
        VELTO_REQUIRE_ENV(passphrase, "VELTO_TEST_SSH_KEY_PASSPHRASE");
        this->passphrase = passphrase;
        home.emplace(sshHost, sshPort, hostKey);
        ASSERT_TRUE(home->isValid());
        AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));

        // The shop database through the bastion; the passphrase is typed, never saved.
        profile = session->profile();
        profile.id = QUuid::createUuid();
        profile.name = "shop over ssh";
        profile.host = "127.0.0.1";
        profile.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), keyUser, keyFile, false};
        f.app->store().upsert(profile, env("VELTO_TEST_PG_PASSWORD"));
    }
    void TearDown() override {
        window.reset();
        home.reset();
        PostgresCompare::TearDown();
    }

    WorkspaceWindow::Options options() {
        WorkspaceWindow::Options o;
        o.configureModel = [this](WorkspaceModel::Environment& environment) {
            environment.defaults = &f.defaults;
            environment.recordHistory = nullptr;
            environment.makeCompareModel = SchemaCompareModel::factory();
        };
        return o;
    }

    /// The sheet of a question other than `seen`, once the window shows one.
    SSHQuestionSheet* nextSheet(std::optional<QUuid> seen, int timeoutMs = 30000) {
        SSHQuestionSheet* found = nullptr;
        waitUntil(
            [&] {
                SSHQuestionSheet* sheet = window ? window->sshSheet() : nullptr;
                if (sheet && sheet->isVisible() && sheet->question().id() != seen) {
                    found = sheet;
                }
                return found != nullptr;
            },
            std::chrono::milliseconds(timeoutMs));
        return found;
    }

    // Typed, not saved in the keyring.
    void answer(SSHQuestionSheet* sheet) {
        if (sheet->rememberBox()) {
            sheet->rememberBox()->setChecked(false);
        }
        sheet->field()->setText(passphrase);
        sheet->submit();
    }

    /// Opens the window and answers its own passphrase question; it ends connected.
    void openConnected() {
        window = std::make_unique<WorkspaceWindow>(
            *f.app, WorkspaceWindowValue{profile.id, QUuid::createUuid()}, options());
        window->resize(1000, 680);
        window->show();
        SSHQuestionSheet* own = nextSheet(std::nullopt);
        ASSERT_TRUE(own) << "the window asks for its own passphrase";
        ownQuestion = own->question().id();
        EXPECT_TRUE(own->question().isPassphrase()) << own->question().prompt.toStdString();
        answer(own);
        ASSERT_TRUE(waitUntil([&] {
            return window->session() &&
                   window->session()->state() == DatabaseSession::State::connected() &&
                   window->workspace();
        })) << (window->session() && window->session()->state().error
                    ? window->session()->state().error->message.toStdString()
                    : std::string("not connected"));
        ownSSH = window->session()->tunnel()->processID().value_or(-1);
    }

    /// Opens the compare tab on the staging database and starts it.
    std::shared_ptr<SchemaCompareModel> startCompare() {
        window->workspace()->openSchemaCompare(std::nullopt);
        auto compare = std::dynamic_pointer_cast<SchemaCompareModel>(
            window->workspace()->tabs().last()->compare());
        if (compare) {
            compare->setTarget(Target::ofDatabase(stagingDB));
            compare->compare();
        }
        return compare;
    }

    /// The compare's ssh children and their askpass helpers, once the question is shown.
    QList<pid_t> otherSSH() const {
        QList<pid_t> found = childrenWith(::getpid(), "-L");
        found.removeAll(ownSSH);
        return found;
    }

    QString passphrase;
    ConnectionProfile profile;
    std::optional<SSHTestHome> home;
    std::unique_ptr<WorkspaceWindow> window;
    pid_t ownSSH = -1;
    QUuid ownQuestion;
};

TEST_F(CompareThroughSSH, TheOtherSidesPassphraseIsAskedInTheWindowAndTheCompareEnds) {
    // The other side's passphrase question was followed by no window: "Connecting to …"
    // for ever, with its ssh and askpass waiting behind it.
    openConnected();
    ASSERT_FALSE(HasFatalFailure());
    auto compare = startCompare();
    ASSERT_TRUE(compare);
    SSHQuestionSheet* sheet = nextSheet(ownQuestion);
    ASSERT_TRUE(sheet) << "no question in the window; phase: "
                       << compare->phase().text.toStdString();
    EXPECT_TRUE(sheet->question().isPassphrase());
    EXPECT_EQ(compare->phase(), Phase::reading(QString::fromUtf8("Connecting to ") + stagingDB +
                                               QString::fromUtf8("…")));
    EXPECT_TRUE(sheet->rememberBox()) << "the other side's profile keeps SSH secrets";
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(snapshotDir() + "/compare-passphrase-window.png"));
    EXPECT_TRUE(sheet->grab().save(snapshotDir() + "/compare-passphrase-sheet.png"));

    answer(sheet);
    ASSERT_TRUE(waitUntil([&] { return !compare->isRunning(); }, std::chrono::seconds(60)));
    ASSERT_EQ(compare->phase(), Phase::compared()) << compare->phase().text.toStdString();
    EXPECT_EQ(compare->differences().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return otherSSH().isEmpty(); }, std::chrono::seconds(5)))
        << "the other side's tunnel ended with the run";
    EXPECT_EQ(window->session()->state(), DatabaseSession::State::connected());
}

TEST_F(CompareThroughSSH, StopClosingTheTabOrTheWindowEndsTheWaitingTunnelAtOnce) {
    // Stop put the tab back and left the ssh and askpass pair running, one more per try; and
    // Cancel on the sheet only answered ssh with nothing, so ssh went on to ask for the
    // account's password while the sheet held the window.
    struct Row {
        const char* name;
        std::function<void(WorkspaceWindow&, SchemaCompareModel&)> end;
    };
    const Row rows[] = {
        {"Cancel on its sheet",
         [](WorkspaceWindow& w, SchemaCompareModel&) {
             ASSERT_TRUE(w.sshSheet());
             for (QPushButton* button : w.sshSheet()->findChildren<QPushButton*>()) {
                 if (button->text() == u"Cancel") {
                     button->click();
                 }
             }
         }},
        {"Stop", [](WorkspaceWindow&, SchemaCompareModel& compare) { compare.stop(); }},
        {"closing the tab",
         [](WorkspaceWindow& w, SchemaCompareModel&) {
             w.workspace()->closeTab(w.workspace()->tabs().last());
         }},
        {"closing the window", [](WorkspaceWindow& w, SchemaCompareModel&) { w.close(); }},
        // The run went on in the window the tab had left, its tunnel with it.
        {"moving the tab to a new window",
         [](WorkspaceWindow& w, SchemaCompareModel&) {
             TabChip::moveToNewWindow(*w.workspace(), w.workspace()->tabs().last());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        openConnected();
        ASSERT_FALSE(HasFatalFailure());
        auto compare = startCompare();
        ASSERT_TRUE(compare);
        ASSERT_TRUE(nextSheet(ownQuestion)) << "the other side asks in the window";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
            << "the sheet leaves the tab's ×, Stop and the window's close to the user";
        const QList<pid_t> ssh = otherSSH();
        ASSERT_EQ(ssh.size(), 1);
        const QList<pid_t> askpass = childrenWith(ssh.first(), "velto-askpass");
        EXPECT_EQ(askpass.size(), 1) << "the passphrase question waits in velto-askpass";

        row.end(*window, *compare);
        EXPECT_TRUE(waitUntil([&] { return !isAlive(ssh.first()); }, std::chrono::seconds(2)))
            << "the other side's ssh still runs";
        for (pid_t helper : askpass) {
            EXPECT_TRUE(waitUntil([&] { return !isAlive(helper); }, std::chrono::seconds(2)))
                << "its askpass still waits";
        }
        EXPECT_TRUE(waitUntil([&] { return !compare->isRunning(); }, std::chrono::seconds(5)));
        EXPECT_NE(compare->phase().kind, Phase::Kind::reading);
        EXPECT_TRUE(!window->isVisible() || !window->sshSheet() || !window->sshSheet()->isVisible())
            << "the withdrawn question's sheet went";
        window.reset();
        EXPECT_TRUE(waitUntil([&] { return !isAlive(ownSSH); }, std::chrono::seconds(5)));
    }
}

} // namespace
