/*
 * Shows a connection profile as a form, tests it, and hands the edited copy to a save callback.
 * The constructor fills the rows from the request, and profile() reads them back whenever a test
 * or a save needs the current state. Changing the engine or the host moves untouched defaults
 * along and drops the result of a running test. A test is a coroutine whose ssh questions appear
 * in a row of the dialog and whose proven answers can be handed over. A save may be refused, may
 * wait for the keyring, or may offer to go on without it, and the dialog closes only when none of
 * these holds it.
 */
#include "Velto/welcome/ConnectionEditor.h"

#include "Velto/welcome/ConnectionClipboard.h"
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/ssh/SSHAsker.h"
#include "VeltoCore/ssh/SSHTunnel.h"
#include "VeltoUI/connections/ConnectionColors.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/QuestionBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <QCoroFuture>

#include <algorithm>
#include <chrono>

namespace velto {

namespace {

// Upper limit on the lines profile() reads from the Options box; lines past the 200th non-empty
// one are ignored.
constexpr int kMaxExtraLines = 200;

QString optionalText(const std::optional<QString>& value) {
    return value.value_or(QString());
}

// The way back from optionalText: text that is blank after trimming becomes none, so an optional
// setting the user clears is unset and not stored as an empty string.
std::optional<QString> textOrNone(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

QString passwordTitle(PasswordStorage storage) {
    switch (storage) {
    case PasswordStorage::keychain:
        return QStringLiteral("Save in keyring");
    case PasswordStorage::askEveryTime:
        return QStringLiteral("Ask every time");
    case PasswordStorage::none:
        return QStringLiteral("No password");
    }
    // Reached only by a value outside the cases above.
    return QString();
}

// What a new connection's fields hold for the engine: the editor's own PostgreSQL form
// (SQLite keeps it, its server fields hidden), else a connection string that names nothing.
ConnectionProfile engineDefaults(DatabaseEngine engine) {
    if (engine == DatabaseEngine::postgres || engine == DatabaseEngine::sqlite) {
        return ConnectionClipboard::newConnection().profile;
    }
    ParsedConnection nothing;
    nothing.engine = engine;
    return apply(nothing, std::nullopt, ConnectionEnvironment::local);
}

// The TLS mode a new profile of the engine gets for a server at `host`.
ConnectionProfile::SSLMode hostDefaultSSL(DatabaseEngine engine, const QString& host) {
    ParsedConnection nothing;
    nothing.engine =
        engine == DatabaseEngine::sqlite ? DatabaseEngine(DatabaseEngine::postgres) : engine;
    if (!host.trimmed().isEmpty()) {
        nothing.host = host.trimmed();
    }
    return apply(nothing, std::nullopt, ConnectionEnvironment::local).sslMode;
}

// The editor's question row answers through the asker while the editor lives; once the user
// cancelled one of the test's questions, ssh's next prompt is refused unseen.
QCoro::Task<AskPassServer::Answer> askThrough(QPointer<SSHAsker> asker, SSHQuestion question,
                                              std::shared_ptr<std::atomic<bool>> cancelled) {
    if (!asker || cancelled->load()) {
        co_return std::nullopt;
    }
    QFuture<AskPassServer::Answer> answer = asker->ask(question);
    co_return co_await answer;
}

// Precision falls as the number grows: 3.24 ms reads "3.2 ms", 42.7 ms reads "43 ms" and 1530 ms
// reads "1.5 s". The unit is picked before rounding, so 999.7 ms is shown as "1000 ms" and not as
// a second.
QString latencyText(std::chrono::nanoseconds latency) {
    const double ms = double(latency.count()) / 1e6;
    if (ms >= 1000) {
        return QStringLiteral("%1 s").arg(ms / 1000, 0, 'f', 1);
    }
    if (ms >= 10) {
        return QStringLiteral("%1 ms").arg(qRound(ms));
    }
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
}

// The tunnel's trust box; a test refused for an unknown key names it by this.
QString trustNewKeysTitle() {
    return QStringLiteral("Trust a server key seen for the first time");
}

// A test's failure as the editor shows it: a host key never seen before, refused while the
// trust box is off, says which box lets it in.
QString failureText(const PGError& error, const ConnectionProfile& tried) {
    if (tried.ssh && !tried.ssh->acceptNewHostKeys && SSHTunnel::isUnknownHostKey(error.message)) {
        // The argument is filled into the literal alone, before the two are joined, so a "%1"
        // inside the server's own message stays as it is.
        return error.message + QStringLiteral("\nTo accept this server’s key, turn on “%1” above "
                                              "and test again.")
                                   .arg(trustNewKeysTitle());
    }
    return error.message;
}

constexpr QChar kBreak(0x200B); // zero-width space: a line may break here

// A refusal may hold one long word (a host key's fingerprint, 50 characters): a line breaks
// inside it every 16 characters, or at the editor's narrowest the word ran past its side.
QString breakableWords(const QString& text) {
    QString out;
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run > 0 && run % 16 == 0) {
            out += kBreak;
        }
    }
    return out;
}

QLineEdit* lineEdit(const QString& name, const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

// The form's scroll area is as narrow as its rows allow and no narrower: at the sheet's narrowest
// width the fields' right ends were hidden behind a sideways bar.
class FormScroller final : public QScrollArea {
public:
    QSize minimumSizeHint() const override {
        QSize hint = QScrollArea::minimumSizeHint();
        if (widget()) {
            // The content's minimum width, the scroll bar's width and both frame edges are added
            // up. With a content minimum of 420 and a bar of 14, the hint is at least 434, since
            // the editor sets no frame. The bar is counted even while it is hidden, so its
            // appearance doesn't cover the fields.
            hint.setWidth(std::max(hint.width(), widget()->minimumSizeHint().width() +
                                                     verticalScrollBar()->sizeHint().width() +
                                                     2 * frameWidth()));
        }
        return hint;
    }
};

} // namespace

// The engine matters for the "require" mode only. The constructor uses these titles to fill the
// TLS box, and showEngineFields() writes them again whenever the engine changes.
QString ConnectionEditor::sslTitle(ConnectionProfile::SSLMode mode, DatabaseEngine engine) {
    switch (mode) {
    case ConnectionProfile::SSLMode::disable:
        return QStringLiteral("Disable");
    case ConnectionProfile::SSLMode::allow:
        return QStringLiteral("Allow");
    case ConnectionProfile::SSLMode::prefer:
        return QStringLiteral("Prefer");
    case ConnectionProfile::SSLMode::require:
        // libpq checks a named CA file even here; the other clients check nothing.
        return engine == DatabaseEngine::postgres
                   ? QStringLiteral("Require")
                   : QStringLiteral("Require (encrypts without checking the certificate)");
    case ConnectionProfile::SSLMode::verifyCA:
        return QStringLiteral("Verify CA");
    case ConnectionProfile::SSLMode::verifyFull:
        return QStringLiteral("Verify Full");
    }
    return QString();
}

// Builds the text under a successful test, one fact a line, leaving out what the server didn't
// report. The latency and server lines are there for every engine; the encryption line is left out
// for SQLite, which has no network connection.
QStringList ConnectionEditor::reportLines(const ConnectionTester::Report& report,
                                          DatabaseEngine engine) {
    const PGSessionInfo& info = report.info;
    QStringList lines;
    lines << QStringLiteral("Latency: %1").arg(latencyText(report.latency));
    // Some servers name themselves ("Redis 7.2.4"); a bare number gets the product's name.
    const QString& version = info.serverVersionString;
    if (!version.isEmpty() && version.front().isLetter()) {
        lines << QStringLiteral("Server: %1").arg(version);
    } else {
        // A version such as "10.11.6-MariaDB" names the product inside the text, so it is reported
        // as MariaDB and not by the name of the engine chosen in the form. When the version is
        // empty, trimming drops the space left after the product's name.
        const QString product = version.contains(QLatin1String("mariadb"), Qt::CaseInsensitive)
                                    ? QStringLiteral("MariaDB")
                                    : engine.displayName();
        lines << QStringLiteral("Server: %1 %2").arg(product, version).trimmed();
    }
    // One sentence is put together from the parts that are known. User "app", database "shop",
    // host "db1" and port "5432" give "Signed in as app to shop on db1:5432"; without the user it
    // starts with "Database shop", and with the host alone it is "On db1:5432". Each part
    // therefore checks whether the sentence has begun.
    QString signIn;
    if (!info.user.isEmpty()) {
        signIn = QStringLiteral("Signed in as %1").arg(info.user);
    }
    if (!info.database.isEmpty() && engine != DatabaseEngine::sqlite) {
        // Redis numbers its databases.
        const QString database = engine == DatabaseEngine::redis
                                     ? QStringLiteral("database %1").arg(info.database)
                                     : info.database;
        signIn += (signIn.isEmpty() ? QStringLiteral("Database %1") : QStringLiteral(" to %1"))
                      .arg(database);
    }
    if (!info.host.isEmpty()) {
        const QString where =
            info.port.isEmpty() ? info.host : QStringLiteral("%1:%2").arg(info.host, info.port);
        signIn +=
            (signIn.isEmpty() ? QStringLiteral("On %1") : QStringLiteral(" on %1")).arg(where);
    }
    if (!signIn.isEmpty()) {
        lines << signIn;
    }
    if (engine != DatabaseEngine::sqlite) {
        if (info.tlsProtocol) {
            lines << (info.tlsCipher ? QStringLiteral("Encrypted: %1, %2")
                                           .arg(*info.tlsProtocol, *info.tlsCipher)
                                     : QStringLiteral("Encrypted: %1").arg(*info.tlsProtocol));
        } else {
            lines << QStringLiteral("Not encrypted");
        }
    }
    if (report.sshHost) {
        lines << QStringLiteral("Through SSH: %1").arg(*report.sshHost);
    }
    if (report.cluster) {
        QString cluster = QStringLiteral("Cluster: %1").arg(report.cluster->summaryText());
        if (report.cluster->reached) {
            cluster += QStringLiteral(" (reached %1)").arg(*report.cluster->reached);
        }
        lines << cluster;
    }
    return lines;
}

// Builds every row from the request's profile, then connects the signals that react to edits. That
// order matters: filling the engine box or the password choice earlier than their connections
// means the initial values aren't taken for a change by the user. Object names given here are the
// keys by which field(), choice(), number() and button() find the widgets later.
ConnectionEditor::ConnectionEditor(EditorRequest request, Save save, QWidget* parent)
    : QDialog(parent), m_request(std::move(request)), m_save(std::move(save)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_request.isNew ? QStringLiteral("New Connection")
                                   : QStringLiteral("Edit Connection"));
    // At its 720 points the editor ran past the bottom of a short screen, and its buttons with
    // it: like every dialog it opens within the room its screen has less its frame (SheetFit),
    // and the form scrolls above them.
    resize(560, 720);
    const ConnectionProfile& p = m_request.profile;

    auto* content = new QWidget;
    // The rows keep together at the top: alone in the sheet, the form spread SQLite's few
    // rows over its whole height.
    auto* stack = new QVBoxLayout(content);
    m_form = new QFormLayout;
    stack->addLayout(m_form);
    stack->addStretch(1);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_form->addRow(QStringLiteral("Name"), lineEdit(QStringLiteral("name"), p.name, content));
    m_engine = new QComboBox(content);
    m_engine->setObjectName(QStringLiteral("engine"));
    // Each item carries the engine's raw value as its data. Selection, comparison and profile()
    // work on that data, so the displayed names can change without affecting what is saved. The
    // other choice boxes follow the same pattern.
    for (const DatabaseEngine engine : DatabaseEngine::allCases()) {
        m_engine->addItem(QIcon(EngineTile::image(engine, std::nullopt, 14)), engine.displayName(),
                          engine.rawValue());
    }
    m_engine->setCurrentIndex(m_engine->findData(p.engine().rawValue()));
    m_form->addRow(QStringLiteral("Database"), m_engine);

    auto* environment = new QComboBox(content);
    environment->setObjectName(QStringLiteral("environment"));
    for (const ConnectionEnvironment env : ConnectionEnvironment::allCases()) {
        environment->addItem(env == ConnectionEnvironment::none ? QStringLiteral("None")
                                                                : env.title(),
                             env.rawValue());
    }
    environment->setCurrentIndex(environment->findData(p.environment.rawValue()));
    m_form->addRow(QStringLiteral("Environment"), environment);

    auto* color = new QComboBox(content);
    color->setObjectName(QStringLiteral("color"));
    // The first entry stands for a profile with no color of its own, which is why index 0 is
    // chosen below when the profile has none.
    color->addItem(QStringLiteral("Environment’s Color"), QString());
    for (const ConnectionColor c : ConnectionColor::allCases()) {
        QString title = c.rawValue();
        title[0] = title[0].toUpper();
        color->addItem(QIcon(colorDot(displayColor(c))), title, c.rawValue());
    }
    color->setCurrentIndex(p.color ? color->findData(p.color->rawValue()) : 0);
    m_form->addRow(QStringLiteral("Color"), color);

    auto* fileRow = new QWidget(content);
    // One line high: as a plain widget the row took every pixel the other rows left.
    fileRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    QLineEdit* file = lineEdit(QStringLiteral("file"), optionalText(p.filePath), fileRow);
    // Its label names the row, not the field inside it.
    file->setAccessibleName(QStringLiteral("File"));
    auto* browse = new QPushButton(QStringLiteral("Choose…"), fileRow);
    fileLayout->addWidget(file, 1);
    fileLayout->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, [this, file] {
        // open() returns at once and the dialog deletes itself when closed. fileSelected comes
        // only with an accepted choice, so cancelling leaves the field's text as it was.
        auto* dialog = new QFileDialog(this, QStringLiteral("Choose a SQLite database"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        connect(dialog, &QFileDialog::fileSelected, file, &QLineEdit::setText);
        dialog->open();
    });
    m_form->addRow(QStringLiteral("File"), fileRow);

    m_form->addRow(QStringLiteral("Host"), lineEdit(QStringLiteral("host"), p.host, content));
    auto* port = new QSpinBox(content);
    port->setObjectName(QStringLiteral("port"));
    // The range is set ahead of the value because a spin box clamps what it is given to its
    // current range; its default maximum of 99 would cut a port such as 5432.
    port->setRange(0, 65535);
    port->setValue(int(p.port));
    m_form->addRow(QStringLiteral("Port"), port);
    m_form->addRow(QStringLiteral("User"), lineEdit(QStringLiteral("user"), p.user, content));
    m_form->addRow(QStringLiteral("Database name"),
                   lineEdit(QStringLiteral("database"), p.database, content));
    m_form->addRow(QStringLiteral("Service"),
                   lineEdit(QStringLiteral("service"), optionalText(p.service), content));

    auto* storage = new QComboBox(content);
    storage->setObjectName(QStringLiteral("passwordStorage"));
    for (const PasswordStorage s : PasswordStorage::allCases()) {
        storage->addItem(passwordTitle(s), s.rawValue());
    }
    storage->setCurrentIndex(storage->findData(p.passwordStorage.rawValue()));
    m_form->addRow(QStringLiteral("Password"), storage);
    QLineEdit* password = lineEdit(QStringLiteral("password"), m_request.password, content);
    password->setEchoMode(QLineEdit::Password);
    // A request whose password is still being read starts as pending, and setSavedPassword() later
    // settles it. Until then an empty field means "not known yet" and not "no password", which
    // finish() relies on.
    m_savedPassword = m_request.passwordPending ? SavedPassword::pending : SavedPassword::known;
    // textEdited is sent for the user's typing only, not for setText(). The password filled in by
    // setSavedPassword() therefore doesn't count as typed.
    connect(password, &QLineEdit::textEdited, this, [this] { m_passwordTyped = true; });
    // Its row has no label of its own: the row above ("Password") says what it holds.
    password->setAccessibleName(QStringLiteral("Password"));
    m_form->addRow(QString(), password);

    auto* ssl = new QComboBox(content);
    ssl->setObjectName(QStringLiteral("sslMode"));
    for (const auto mode : PGConnectionConfig::allSSLModes()) {
        ssl->addItem(sslTitle(mode, p.engine()), PGConnectionConfig::rawValue(mode));
    }
    ssl->setCurrentIndex(ssl->findData(PGConnectionConfig::rawValue(p.sslMode)));
    m_form->addRow(QStringLiteral("TLS"), ssl);
    m_form->addRow(
        QStringLiteral("CA certificate"),
        lineEdit(QStringLiteral("sslRootCertPath"), optionalText(p.sslRootCertPath), content));
    m_form->addRow(QStringLiteral("Client certificate"),
                   lineEdit(QStringLiteral("sslCertPath"), optionalText(p.sslCertPath), content));
    m_form->addRow(QStringLiteral("Client key"),
                   lineEdit(QStringLiteral("sslKeyPath"), optionalText(p.sslKeyPath), content));

    auto* readOnly = new QComboBox(content);
    readOnly->setObjectName(QStringLiteral("readOnly"));
    readOnly->addItem(QStringLiteral("As the environment says"), QString());
    readOnly->addItem(QStringLiteral("Read-only"), QStringLiteral("true"));
    readOnly->addItem(QStringLiteral("Read and write"), QStringLiteral("false"));
    // Three states in one box: index 0 leaves the decision to the environment, 1 forces read-only,
    // 2 forces read and write. profile() maps the item data back to none, true or false.
    readOnly->setCurrentIndex(!p.readOnlyOverride ? 0 : (*p.readOnlyOverride ? 1 : 2));
    m_form->addRow(QStringLiteral("Access"), readOnly);
    m_manualCommit = new QCheckBox(QStringLiteral("Commit by hand"), content);
    m_manualCommit->setObjectName(QStringLiteral("manualCommit"));
    m_manualCommit->setChecked(p.manualCommit.value_or(false));
    m_form->addRow(QStringLiteral("Transactions"), m_manualCommit);
    auto* timeout = new QSpinBox(content);
    timeout->setObjectName(QStringLiteral("statementTimeout"));
    timeout->setRange(0, 86400);
    timeout->setSuffix(QStringLiteral(" s"));
    // The special text replaces the number at the range's minimum, so 0 seconds is shown as
    // "None". profile() in turn saves 0 as no timeout.
    timeout->setSpecialValueText(QStringLiteral("None"));
    // The 64-bit value is clamped before it is narrowed. Narrowed first, 4294967296 would become 0
    // and show as "None"; clamped first, it shows as 86400, one day.
    timeout->setValue(int(std::clamp<std::int64_t>(p.statementTimeout.value_or(0), 0, 86400)));
    m_form->addRow(QStringLiteral("Statement timeout"), timeout);
    m_form->addRow(QStringLiteral("Search path"),
                   lineEdit(QStringLiteral("searchPath"), optionalText(p.searchPath), content));
    m_startupSQL = new QPlainTextEdit(optionalText(p.startupSQL), content);
    m_startupSQL->setObjectName(QStringLiteral("startupSQL"));
    m_startupSQL->setFixedHeight(56);
    // A form's field: Tab goes on to the next field, as in every other row.
    m_startupSQL->setTabChangesFocus(true);
    m_form->addRow(QStringLiteral("Startup SQL"), m_startupSQL);
    QStringList extra;
    // Written in the form profile() parses: one pair a line, split there at the first "=".
    for (auto it = p.extraParameters.cbegin(); it != p.extraParameters.cend(); ++it) {
        extra << it.key() + u'=' + it.value();
    }
    m_extra = new QPlainTextEdit(extra.join(u'\n'), content);
    m_extra->setObjectName(QStringLiteral("options"));
    m_extra->setPlaceholderText(QStringLiteral("key=value, one a line"));
    m_extra->setFixedHeight(56);
    m_extra->setTabChangesFocus(true);
    m_form->addRow(QStringLiteral("Options"), m_extra);

    m_ssh = new QGroupBox(QStringLiteral("SSH tunnel"), content);
    // Unchecking a checkable group disables the fields inside but keeps their text, so switching
    // the tunnel off and on again loses nothing. profile() looks at the check mark to decide
    // whether there is a tunnel at all.
    m_ssh->setCheckable(true);
    m_ssh->setChecked(p.ssh.has_value());
    auto* sshForm = new QFormLayout(m_ssh);
    sshForm->addRow(QStringLiteral("Host"),
                    lineEdit(QStringLiteral("sshHost"), p.ssh ? p.ssh->host : QString(), m_ssh));
    auto* sshPort = new QSpinBox(m_ssh);
    sshPort->setObjectName(QStringLiteral("sshPort"));
    sshPort->setRange(1, 65535);
    // Without a saved tunnel the field starts at 22, the standard SSH port.
    sshPort->setValue(p.ssh ? int(p.ssh->port) : 22);
    sshForm->addRow(QStringLiteral("Port"), sshPort);
    sshForm->addRow(QStringLiteral("User"),
                    lineEdit(QStringLiteral("sshUser"), p.ssh ? p.ssh->user : QString(), m_ssh));
    sshForm->addRow(QStringLiteral("Key file"),
                    lineEdit(QStringLiteral("sshIdentityFile"),
                             p.ssh ? optionalText(p.ssh->identityFile) : QString(), m_ssh));
    m_acceptNewHostKeys = new QCheckBox(trustNewKeysTitle(), m_ssh);
    m_acceptNewHostKeys->setObjectName(QStringLiteral("acceptNewHostKeys"));
    m_acceptNewHostKeys->setChecked(p.ssh && p.ssh->acceptNewHostKeys);
    sshForm->addRow(QString(), m_acceptNewHostKeys);
    m_form->addRow(m_ssh);

    auto* scroll = new FormScroller;
    // The content must follow the viewport's width; otherwise it would stay at its own size and
    // the growing fields would not use a wider dialog.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The frame is no stop of its own: the first Tab reaches the first field.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    // The form scrolls to the field the keys reach from outside it too: Tab from the last
    // button came round to the first field out of view.
    connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        if (now && scroll->widget()->isAncestorOf(now)) {
            scroll->ensureWidgetVisible(now);
        }
    });

    auto* test = new QPushButton(QStringLiteral("Test"));
    test->setObjectName(QStringLiteral("test"));
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_report = new QLabel;
    m_report->setObjectName(QStringLiteral("testReport"));
    m_report->setWordWrap(true);
    m_report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_report->hide();

    // ssh's questions during a test: the prompt, a masked field for a secret, two ways on.
    m_asker = new SSHAsker;
    // As a child, the asker dies with the editor. Code that may run later, such as a test still
    // waiting for ssh, holds it through a QPointer for that reason.
    m_asker->setParent(this);
    m_sshQuestion = new QWidget;
    m_sshQuestion->setObjectName(QStringLiteral("sshQuestion"));
    auto* questionColumn = new QVBoxLayout(m_sshQuestion);
    questionColumn->setContentsMargins(0, 0, 0, 0);
    auto* questionRow = new QHBoxLayout;
    m_sshPrompt = new QLabel(m_sshQuestion);
    m_sshPrompt->setObjectName(QStringLiteral("sshPrompt"));
    m_sshPrompt->setWordWrap(true);
    m_sshAnswer = new QLineEdit(m_sshQuestion);
    m_sshAnswer->setObjectName(QStringLiteral("sshAnswer"));
    m_sshAnswer->setAccessibleName(QStringLiteral("Answer"));
    m_sshAnswer->setEchoMode(QLineEdit::Password);
    auto* sshCancel = new QPushButton(QStringLiteral("Cancel"), m_sshQuestion);
    sshCancel->setObjectName(QStringLiteral("sshCancel"));
    // Buttons in a dialog are auto-default unless told otherwise, and would take over as the
    // default button when focused. Turned off here, it leaves that role with the confirm button.
    sshCancel->setAutoDefault(false);
    m_sshContinue = new QPushButton(QStringLiteral("Continue"), m_sshQuestion);
    m_sshContinue->setObjectName(QStringLiteral("sshContinue"));
    m_sshContinue->setAutoDefault(false);
    questionColumn->addWidget(m_sshPrompt);
    questionColumn->addLayout(questionRow);
    questionRow->addWidget(m_sshAnswer, 1);
    questionRow->addWidget(sshCancel);
    questionRow->addWidget(m_sshContinue);
    m_sshQuestion->hide();
    connect(m_asker, &SSHAsker::questionChanged, this, &ConnectionEditor::showSSHQuestion);
    connect(sshCancel, &QPushButton::clicked, this, [this] { answerSSHQuestion(false); });
    connect(m_sshContinue, &QPushButton::clicked, this, [this] { answerSSHQuestion(true); });
    answerOnReturn(*m_sshAnswer, [this] { answerSSHQuestion(true); });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* saveButton = new QPushButton(QStringLiteral("Save"));
    saveButton->setObjectName(QStringLiteral("save"));
    // Created without text: its title depends on the engine and on whether the profile is new, and
    // showEngineFields() sets it at the end of the constructor.
    m_confirm = new QPushButton;
    m_confirm->setObjectName(QStringLiteral("confirm"));
    m_confirm->setDefault(true);

    auto* footer = new QHBoxLayout;
    footer->addWidget(test);
    footer->addStretch(1);
    footer->addWidget(cancel);
    footer->addWidget(saveButton);
    footer->addWidget(m_confirm);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_sshQuestion);
    // Full width: an engine's refusal can run to several lines.
    layout->addWidget(m_status);
    if (m_request.notice) {
        m_status->setText(*m_request.notice);
    }
    layout->addWidget(m_report);
    m_saveNotice = new QLabel(this);
    m_saveNotice->setObjectName(QStringLiteral("saveNotice"));
    m_saveNotice->setWordWrap(true);
    m_saveNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_saveNotice->hide();
    layout->addWidget(m_saveNotice);
    layout->addLayout(footer);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, [this] { finish(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(true); });
    connect(test, &QPushButton::clicked, this, [this] {
        // A second test would reset the secrets and the cancel flag the first one is still using,
        // so nothing starts while one runs. The check stands beside the disabled button because
        // the button's state is also changed by the waits for a save.
        if (!m_testing) {
            QCoro::connect(runTest(), this, [] {});
        }
    });
    // The engine and host that the fields' defaults currently belong to. They must be set before
    // the user's first change, since the follow methods compare the fields with the defaults of
    // exactly this pair.
    m_fieldsEngine = p.engine();
    m_fieldsHost = p.host;
    connect(m_engine, &QComboBox::currentIndexChanged, this, [this] {
        // The last test spoke of the engine before: its result would read as this one's.
        ++m_testGeneration;
        m_status->clear();
        m_report->clear();
        m_report->hide();
        followEngineDefaults();
        showEngineFields();
    });
    // Listens to typing only. followEngineDefaults() changes the host through setText(), which
    // doesn't come here, and so it updates m_fieldsHost and the TLS choice itself.
    connect(field(QStringLiteral("host")), &QLineEdit::textEdited, this,
            &ConnectionEditor::followHostDefaults);
    // Under "No password" there is none to type: a password typed there signed Test in,
    // and then the saved connection had none.
    connect(choice(QStringLiteral("passwordStorage")), &QComboBox::currentIndexChanged, this,
            &ConnectionEditor::offerPasswordField);
    // Both methods otherwise run on a change only, so they are called once here to bring the
    // password field, the visible rows and the button titles in line with the initial values.
    offerPasswordField();
    showEngineFields();
}

// Sets the field's state from two sources, the chosen storage and how far reading the saved
// password has come, so it has to run after either changes. The reasons are ranked: "No password"
// outweighs a pending keyring, and both disable the field. A password that couldn't be read leaves
// the field open for a new one.
void ConnectionEditor::offerPasswordField() {
    QLineEdit* password = field(QStringLiteral("password"));
    const bool none = choice(QStringLiteral("passwordStorage"))->currentData().toString() ==
                      PasswordStorage(PasswordStorage::none).rawValue();
    const bool pending = m_savedPassword == SavedPassword::pending;
    // While the keyring is read the field waits: what it answers would replace the typing.
    password->setEnabled(!none && !pending);
    // Says why it takes no text, where the user looks for the password.
    QString why;
    if (none) {
        why = QStringLiteral("No password is kept for this connection");
    } else if (pending) {
        why = QStringLiteral("Waiting for the keyring…");
    } else if (m_savedPassword == SavedPassword::unread) {
        why = QStringLiteral("The saved password stays unless you type one");
    }
    password->setPlaceholderText(why);
    password->setToolTip(why);
}

void ConnectionEditor::setSavedPassword(const std::optional<QString>& password) {
    // Only the first answer counts. Once the state has left pending, a later call changes nothing,
    // so it can't replace what is in the field by then.
    if (m_savedPassword != SavedPassword::pending) {
        return;
    }
    // No value means the keyring gave none, and the state becomes unread. finish() then passes no
    // password unless the user types one, while a known password is taken from the field as it
    // stands.
    m_savedPassword = password ? SavedPassword::known : SavedPassword::unread;
    if (password && !m_passwordTyped) {
        field(QStringLiteral("password"))->setText(*password);
    }
    offerPasswordField();
}

// Searches all descendants by object name and type, and returns null when nothing matches. Most
// callers use the result without a check, so a name has to be changed where the widget is created
// and at every lookup together. The three finders below work the same way.
QLineEdit* ConnectionEditor::field(const QString& name) const {
    return findChild<QLineEdit*>(name);
}

QComboBox* ConnectionEditor::choice(const QString& name) const {
    return findChild<QComboBox*>(name);
}

QSpinBox* ConnectionEditor::number(const QString& name) const {
    return findChild<QSpinBox*>(name);
}

QPushButton* ConnectionEditor::button(const QString& name) const {
    return findChild<QPushButton*>(name);
}

DatabaseEngine ConnectionEditor::chosenEngine() const {
    return DatabaseEngine::fromRawValue(m_engine->currentData().toString())
        .value_or(DatabaseEngine::postgres);
}

// Compares each field with the default of the engine chosen before and replaces only exact
// matches. A default that the user typed by hand can't be told apart from an untouched one and is
// replaced as well. Saved profiles go through the same comparison as new ones.
void ConnectionEditor::followEngineDefaults() {
    // A field still holding the last engine's default was never typed: it takes the new
    // engine's. Anything else is the user's and stays.
    const DatabaseEngine engine = chosenEngine();
    // Must be read before m_fieldsEngine is overwritten two lines below; afterwards old and new
    // defaults would be the same and no field would move.
    const ConnectionProfile before = engineDefaults(m_fieldsEngine);
    const ConnectionProfile after = engineDefaults(engine);
    m_fieldsEngine = engine;
    auto follow = [](QLineEdit* edit, const QString& was, const QString& now) {
        if (edit->text() == was) {
            edit->setText(now);
        }
    };
    follow(field(QStringLiteral("host")), before.host, after.host);
    follow(field(QStringLiteral("user")), before.user, after.user);
    follow(field(QStringLiteral("database")), before.database, after.database);
    if (QSpinBox* port = number(QStringLiteral("port")); port->value() == int(before.port)) {
        port->setValue(int(after.port));
    }
    auto choose = [](QComboBox* box, const QString& was, const QString& now) {
        if (box->currentData().toString() == was) {
            box->setCurrentIndex(box->findData(now));
        }
    };
    // The TLS default depends on the host as well (a remote server is verified).
    const QString hostBefore = m_fieldsHost;
    // The host is read after follow() may have replaced it, so the new TLS default is computed for
    // the host now shown, while the old one uses the host remembered from before.
    m_fieldsHost = field(QStringLiteral("host"))->text().trimmed();
    choose(choice(QStringLiteral("sslMode")),
           PGConnectionConfig::rawValue(hostDefaultSSL(before.engine(), hostBefore)),
           PGConnectionConfig::rawValue(hostDefaultSSL(engine, m_fieldsHost)));
    // Changing this box sends its own signal, which runs offerPasswordField(), so the password
    // field is enabled or disabled along with it.
    choose(choice(QStringLiteral("passwordStorage")), before.passwordStorage.rawValue(),
           after.passwordStorage.rawValue());
}

// Runs at each keystroke and compares the TLS box with the default for the host as it was one
// keystroke earlier. While the two agree, the box moves with the host; once the user picks another
// mode, they differ and the choice stays.
void ConnectionEditor::followHostDefaults() {
    // A saved profile keeps its mode; a new one's untouched choice follows the host.
    const QString host = field(QStringLiteral("host"))->text().trimmed();
    const QString before =
        PGConnectionConfig::rawValue(hostDefaultSSL(chosenEngine(), m_fieldsHost));
    const QString after = PGConnectionConfig::rawValue(hostDefaultSSL(chosenEngine(), host));
    // Remembered even when the box isn't touched, so that the next comparison, here or in
    // followEngineDefaults(), starts from the host the field really held.
    m_fieldsHost = host;
    QComboBox* ssl = choice(QStringLiteral("sslMode"));
    if (m_request.isNew && ssl->currentData().toString() == before) {
        ssl->setCurrentIndex(ssl->findData(after));
    }
}

// Runs whenever the asker's question changes, and shows it or, when there is none, clears the row
// away. The answer field is emptied in both cases, so a secret typed for one prompt never carries
// over to the next.
void ConnectionEditor::showSSHQuestion() {
    const std::optional<SSHQuestion>& question = m_asker->question();
    QWidget* focus = QApplication::focusWidget();
    // Worked out before the row is hidden, because hiding a widget that has the focus moves the
    // focus elsewhere.
    const bool rowHasKeys = focus && m_sshQuestion->isAncestorOf(focus);
    if (!question) {
        m_sshQuestion->hide();
        m_sshAnswer->clear();
        // The keys go back to where they were before the question took them, not to
        // whichever button follows the row.
        if (rowHasKeys && m_beforeQuestion && m_beforeQuestion->isVisible() &&
            m_beforeQuestion->isEnabled()) {
            m_beforeQuestion->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // When one question follows another, the focus may already be inside the row. Remembering it
    // then would lose the widget the user came from, so the earlier one is kept.
    if (!rowHasKeys) {
        m_beforeQuestion = focus;
    }
    m_sshQuestion->show();
    m_sshPrompt->setText(question->displayPrompt());
    m_sshAnswer->clear();
    // Only a secret needs text. A confirmation is answered by the button itself, and a notice
    // merely has to be acknowledged.
    m_sshAnswer->setVisible(question->kind == SSHQuestion::Kind::secret);
    m_sshContinue->setText(question->kind == SSHQuestion::Kind::confirmation
                               ? QStringLiteral("Trust and Continue")
                               : QStringLiteral("Continue"));
    if (question->kind == SSHQuestion::Kind::secret) {
        m_sshAnswer->setFocus();
    }
}

// Turns the two buttons and the Return key into an answer for the asker. No answer is sent when
// the user cancels, leaves a secret empty or acknowledges a notice. With no question open, nothing
// happens.
void ConnectionEditor::answerSSHQuestion(bool accept) {
    // A copy, because the question is still read further down and answering it may change what the
    // asker holds.
    const std::optional<SSHQuestion> question = m_asker->question();
    if (!question) {
        return;
    }
    std::optional<QString> answer;
    if (accept) {
        if (question->kind == SSHQuestion::Kind::confirmation) {
            // The word ssh expects when it asks whether to trust a host key.
            answer = QStringLiteral("yes");
        } else if (!m_sshAnswer->text().isEmpty()) {
            answer = m_sshAnswer->text();
            if (question->kind == SSHQuestion::Kind::secret && m_testing) {
                // Asked again, ssh refused the earlier answer to this prompt.
                m_testSecrets.removeIf(
                    [&](const auto& given) { return given.first == question->prompt; });
                m_testSecrets.append({question->prompt, *answer});
            }
        }
    }
    m_sshAnswer->clear();
    if (!accept && m_testing && m_testCancel && question->kind != SSHQuestion::Kind::notice) {
        // Cancel ends the test's sign-in: ssh would only go on to its next prompt, each a
        // failed login on the server.
        m_testCancel->store(true);
    }
    m_asker->answer(answer, false);
}

// Shows the rows that mean something for the chosen engine. Hiding a row keeps its contents, so
// changing the engine and back brings them up again; it is profile() that leaves out values that
// don't apply. A new row tied to certain engines therefore needs a decision in both places.
void ConnectionEditor::showEngineFields() {
    const auto engine = DatabaseEngine::fromRawValue(m_engine->currentData().toString())
                            .value_or(DatabaseEngine::postgres);
    const bool sqlite = engine == DatabaseEngine::sqlite;
    const bool postgres = engine == DatabaseEngine::postgres;
    auto show = [this](QWidget* widget, bool visible) {
        if (widget) {
            m_form->setRowVisible(widget->objectName().isEmpty() ? widget : widget, visible);
        }
    };
    // The form's row holds the container with the field and its button, so the container is what
    // has to be hidden, not the field.
    show(field(QStringLiteral("file"))->parentWidget(), sqlite);
    for (const char* name :
         {"host", "user", "database", "sslRootCertPath", "sslCertPath", "sslKeyPath", "password"}) {
        show(field(QString::fromLatin1(name)), !sqlite);
    }
    show(number(QStringLiteral("port")), !sqlite);
    show(choice(QStringLiteral("passwordStorage")), !sqlite);
    show(choice(QStringLiteral("sslMode")), !sqlite);
    show(field(QStringLiteral("service")), postgres);
    show(field(QStringLiteral("searchPath")), postgres);
    show(number(QStringLiteral("statementTimeout")), engine.isSQL() && !sqlite);
    show(m_extra, !sqlite);
    show(m_ssh, !sqlite);
    show(m_startupSQL, engine.isSQL());
    show(m_manualCommit, engine.features().transactions);
    QComboBox* ssl = choice(QStringLiteral("sslMode"));
    // Rewrites the titles in place. The items' data and the selected index stay the same, so the
    // chosen mode survives and no change is signalled.
    for (int i = 0; i < ssl->count(); ++i) {
        if (const auto mode = PGConnectionConfig::sslModeFromRaw(ssl->itemData(i).toString())) {
            ssl->setItemText(i, sslTitle(*mode, engine));
        }
    }
    // A lone "&" would mark a mnemonic.
    m_confirm->setText(confirmTitle(m_request.isNew, sqlite).replace(u'&', QStringLiteral("&&")));
}

ConnectionProfile ConnectionEditor::profile() const {
    // Starts from the request's profile, so that whatever the form has no field for is carried
    // over unchanged. Nothing in the editor is altered, and the method can be called at any time,
    // during a test too.
    ConnectionProfile p = m_request.profile;
    p.name = field(QStringLiteral("name"))->text();
    const auto engine = DatabaseEngine::fromRawValue(m_engine->currentData().toString())
                            .value_or(DatabaseEngine::postgres);
    p.setEngine(engine);
    p.environment = ConnectionEnvironment::fromRawValue(
                        choice(QStringLiteral("environment"))->currentData().toString())
                        .value_or(ConnectionEnvironment::none);
    p.color =
        ConnectionColor::fromRawValue(choice(QStringLiteral("color"))->currentData().toString());
    p.passwordStorage = PasswordStorage::fromRawValue(
                            choice(QStringLiteral("passwordStorage"))->currentData().toString())
                            .value_or(PasswordStorage::keychain);
    const QString readOnly = choice(QStringLiteral("readOnly"))->currentData().toString();
    p.readOnlyOverride =
        readOnly.isEmpty() ? std::nullopt : std::optional<bool>(readOnly == u"true");
    // An unchecked box is saved as none and not as false, so a profile that held an explicit false
    // comes back without the setting.
    p.manualCommit = m_manualCommit->isChecked() ? std::optional<bool>(true) : std::nullopt;
    p.startupSQL = textOrNone(m_startupSQL->toPlainText());
    // For SQLite the server rows are hidden, and their contents aren't read at all. The storage is
    // forced to none here, whatever the hidden box says.
    if (engine == DatabaseEngine::sqlite) {
        p.filePath = textOrNone(field(QStringLiteral("file"))->text());
        p.passwordStorage = PasswordStorage::none;
        return p;
    }
    p.filePath.reset();
    p.host = field(QStringLiteral("host"))->text().trimmed();
    p.port = number(QStringLiteral("port"))->value();
    p.user = field(QStringLiteral("user"))->text();
    p.database = field(QStringLiteral("database"))->text();
    // The row is hidden for other engines but may still hold text from before the change, so the
    // engine is checked again here. The search path and the timeout below are treated likewise.
    p.service = engine == DatabaseEngine::postgres
                    ? textOrNone(field(QStringLiteral("service"))->text())
                    : std::nullopt;
    p.sslMode = PGConnectionConfig::sslModeFromRaw(
                    choice(QStringLiteral("sslMode"))->currentData().toString())
                    .value_or(ConnectionProfile::SSLMode::prefer);
    p.sslRootCertPath = textOrNone(field(QStringLiteral("sslRootCertPath"))->text());
    p.sslCertPath = textOrNone(field(QStringLiteral("sslCertPath"))->text());
    p.sslKeyPath = textOrNone(field(QStringLiteral("sslKeyPath"))->text());
    const int timeout = number(QStringLiteral("statementTimeout"))->value();
    p.statementTimeout =
        timeout > 0 && engine.isSQL() ? std::optional<std::int64_t>(timeout) : std::nullopt;
    p.searchPath = engine == DatabaseEngine::postgres
                       ? textOrNone(field(QStringLiteral("searchPath"))->text())
                       : std::nullopt;
    p.extraParameters.clear();
    const QStringList lines = m_extra->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    // Each line is split at its first "=", so "application_name = a=b" gives the key
    // "application_name" and the value "a=b". Lines without "=", or starting with it, are skipped
    // without a message.
    for (const QString& line : lines.mid(0, kMaxExtraLines)) {
        const auto eq = line.indexOf(u'=');
        if (eq > 0) {
            p.extraParameters.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        }
    }
    // A tunnel needs both the check mark and a host; a checked group with a blank host is saved as
    // no tunnel.
    if (m_ssh->isChecked() && !field(QStringLiteral("sshHost"))->text().trimmed().isEmpty()) {
        // Built on the existing tunnel settings where there are any, so that those without a field
        // here are kept.
        SSHTunnelConfig ssh = p.ssh.value_or(SSHTunnelConfig{});
        ssh.host = field(QStringLiteral("sshHost"))->text().trimmed();
        ssh.port = number(QStringLiteral("sshPort"))->value();
        ssh.user = field(QStringLiteral("sshUser"))->text().trimmed();
        ssh.identityFile = textOrNone(field(QStringLiteral("sshIdentityFile"))->text());
        ssh.acceptNewHostKeys = m_acceptNewHostKeys->isChecked();
        p.ssh = ssh;
    } else {
        p.ssh.reset();
    }
    return p;
}

// Tells "nothing to store" apart from "store what the field holds". Under keyring storage even an
// empty field is returned as a value, not as none, which is why finish() has to step in when the
// saved password was never read.
std::optional<QString> ConnectionEditor::passwordToStore(const ConnectionProfile& profile,
                                                         const QString& field) {
    if (profile.passwordStorage != PasswordStorage::keychain ||
        profile.engine() == DatabaseEngine::sqlite) {
        return std::nullopt;
    }
    return field;
}

QString ConnectionEditor::confirmTitle(bool isNew, bool sqlite) {
    if (!isNew) {
        return QStringLiteral("Save & Reconnect");
    }
    return sqlite ? QStringLiteral("Save & Open") : QStringLiteral("Save & Connect");
}

QString ConnectionEditor::testStatus() const {
    return QString(m_status->text()).remove(kBreak);
}

QString ConnectionEditor::testReport() const {
    return m_report->text();
}

// Tests a snapshot of the form and shows what came of it. Everything needed during the wait is
// copied into locals first, because the user can go on editing, change the engine or close the
// editor meanwhile. The member state is reset at the start, so nothing of an earlier test is left,
// including the answers it could hand over.
QCoro::Task<void> ConnectionEditor::runTest() {
    m_testing = true;
    m_testSecrets.clear();
    m_handOver.reset();
    m_status->setText(QStringLiteral("Testing…"));
    m_report->clear();
    m_report->hide();
    // One test at a time; the keys come back to Test when it ends.
    setEnabledKeepingFocus(*button(QStringLiteral("test")), false);
    const ConnectionProfile tried = profile();
    // Test signs in as the saved connection will: without a password under "No password".
    const QString typed = tried.passwordStorage == PasswordStorage::none
                              ? QString()
                              : field(QStringLiteral("password"))->text();
    // An empty field is tested as no password at all, and so is one whose saved password couldn't
    // be read.
    const std::optional<QString> password =
        typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    QPointer<ConnectionEditor> self(this);
    const int generation = m_testGeneration;
    const std::optional<QString> roots = m_trustRoots ? m_trustRoots() : std::nullopt;
    QPointer<SSHAsker> asker(m_asker);
    m_testCancel = std::make_shared<std::atomic<bool>>(false);
    // The handler captures the guarded asker and the shared flag, not the editor, so a question
    // that arrives after the editor has closed finds a null asker and is refused. Questions are
    // shown in widgets, so they have to be brought to the main thread.
    const AskPassServer::QuestionHandler ask =
        AskPassServer::onMainThread([asker, cancelled = m_testCancel](SSHQuestion question) {
            return askThrough(asker, std::move(question), cancelled);
        });
    const ConnectionTester::Answer answer =
        co_await ConnectionTester::test(tried, password, roots, ask, m_testCancel);
    // The dialog may have been destroyed during the wait. No member may be touched before this
    // check, and in that case testFinished is not sent either.
    if (!self) {
        co_return;
    }
    m_asker->cancel(); // a question still shown belongs to the finished test
    m_testing = false;
    // Only a test that connected proves its answers, for the tunnel it went through.
    QList<std::pair<QString, QString>> secrets = std::exchange(m_testSecrets, {});
    // Four conditions: the engine wasn't changed meanwhile, the test went through a tunnel, ssh
    // was given answers, and the result is a report and not an error.
    if (generation == m_testGeneration && tried.ssh && !secrets.isEmpty() &&
        std::holds_alternative<ConnectionTester::Report>(answer)) {
        m_handOver = SSHHandOver{*tried.ssh, std::move(secrets)};
    }
    setEnabledKeepingFocus(*button(QStringLiteral("test")), true);
    if (generation != m_testGeneration) {
        // The engine changed while it ran.
    } else if (const auto* report = std::get_if<ConnectionTester::Report>(&answer)) {
        m_status->setText(QStringLiteral("Connected"));
        m_report->setText(reportLines(*report, tried.engine()).join(u'\n'));
        m_report->show();
    } else {
        // The status uses the snapshot and not the form, so the hint about the trust box reflects
        // how the box stood when the test began.
        m_status->setText(breakableWords(failureText(std::get<PGError>(answer), tried)));
    }
    emit testFinished();
}

std::optional<SSHHandOver> ConnectionEditor::sshHandOver(const ConnectionProfile& saved) const {
    // The whole tunnel is compared. If the user tests and then edits its host, user or any other
    // setting, the answers no longer belong to it and are held back.
    if (!m_handOver || !saved.ssh || *saved.ssh != m_handOver->tunnel) {
        return std::nullopt;
    }
    return m_handOver;
}

// Both save buttons end up here; the argument says whether to connect afterwards. The form is read
// once, and that copy is what the question below talks about and what is saved.
void ConnectionEditor::finish(bool connect) {
    if (m_stopSave) {
        return; // one save at a time
    }
    const ConnectionProfile edited = profile();
    auto password = passwordToStore(edited, field(QStringLiteral("password"))->text());
    if (m_savedPassword != SavedPassword::known && !m_passwordTyped) {
        // Unknown and untouched: saving the empty field would replace the saved password.
        password.reset();
    }
    if (m_lossQuestion) {
        return; // asked already
    }
    if (const std::optional<QString> loss = m_saveLoss ? m_saveLoss(edited) : std::nullopt) {
        // Asked before anything is saved: Cancel keeps both the form and what the save
        // would have ended.
        QMessageBox* box =
            questionBox(QMessageBox::Warning, QStringLiteral("Roll back the open transaction?"),
                        *loss, QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("lossQuestion"));
        box->setWindowModality(Qt::WindowModal);
        QPushButton* proceed = addDestructiveAnswer(*box, QStringLiteral("Save and Roll Back"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_lossQuestion = box;
        // The parameter named connect hides the member function, hence the qualified call. The
        // edited profile and password are captured by value because this function has returned
        // long before the box is answered. Any way of closing the box other than the destructive
        // button saves nothing.
        QObject::connect(box, &QMessageBox::finished, this,
                         [this, box, proceed, edited, password, connect] {
                             if (box->clickedButton() == proceed) {
                                 save(edited, password, connect);
                             }
                         });
        box->open();
        return;
    }
    save(edited, password, connect);
}

// Calls the callback and then looks at what it did. During the call it may refuse through
// showSaveFailure() or offerSavingWithoutKeyring(), or start a wait through waitForSave(); if it
// did none of these, the save is done and the dialog closes. The flags are cleared first, so that
// a refusal from an earlier attempt can't keep the form open.
void ConnectionEditor::save(const ConnectionProfile& edited, const std::optional<QString>& password,
                            bool connect) {
    // The callback is copied and the editor guarded because the call may lead to the editor's
    // destruction. That is also why self is tested first in the condition after it.
    const auto save = m_save;
    QPointer<ConnectionEditor> self(this);
    m_saveRefused = false;
    m_saveFailureShown = false;
    m_saveNotice->hide();
    if (save) {
        save(edited, password, connect);
    }
    // A refused save keeps the form: closing it would lose what the user typed.
    if (self && !m_saveRefused && !m_stopSave) {
        accept();
    }
}

// Called by the saving side when the keyring doesn't answer at once. Holding a stop function is
// itself the sign that a save is waiting: finish() and reject() test for it, and save() leaves the
// dialog open. saveEnded() has to follow, or the buttons stay disabled. The stop function must not
// be empty, since an empty one counts as no wait.
void ConnectionEditor::waitForSave(std::function<void()> stop) {
    m_stopSave = std::move(stop);
    m_saveNotice->setText(QStringLiteral("Waiting for the keyring…"));
    m_saveNotice->show();
    for (const char* name : {"test", "save", "confirm"}) {
        setEnabledKeepingFocus(*button(QString::fromLatin1(name)), false);
    }
}

// Ends the wait and closes the dialog unless the save was refused. A failure must therefore be
// reported through showSaveFailure() or offerSavingWithoutKeyring() before this is called;
// reported afterwards, it would find the dialog already accepted.
void ConnectionEditor::saveEnded() {
    if (!m_stopSave) {
        return;
    }
    m_stopSave = nullptr;
    for (const char* name : {"save", "confirm"}) {
        setEnabledKeepingFocus(*button(QString::fromLatin1(name)), true);
    }
    // A test begun before the save may still be running, and its button comes back only when
    // runTest() ends.
    setEnabledKeepingFocus(*button(QStringLiteral("test")), !m_testing);
    if (!m_saveFailureShown) {
        m_saveNotice->hide(); // the wait is over; a refusal says its own
    }
    if (!m_saveRefused) {
        accept();
    }
}

// Marks the save as refused, which keeps the dialog open in save() and saveEnded(). The second
// flag stops saveEnded() from hiding the notice, which it otherwise does with the waiting text
// shown in the same label.
void ConnectionEditor::showSaveFailure(const QString& reason) {
    m_saveRefused = true;
    m_saveFailureShown = true;
    m_saveNotice->setText(QStringLiteral("Nothing was saved. ") + reason);
    m_saveNotice->show();
}

void ConnectionEditor::reject() {
    if (m_stopSave) {
        // The keyring holds the save: Cancel ends the wait, and the form stays with the
        // reason, as after any failed save.
        const auto stop = m_stopSave;
        stop();
        return;
    }
    QDialog::reject();
}

// Keeps the form open and lets the user choose what becomes of the password. The row is built at
// the first call and used again later; each call replaces the stored callback and the reason
// shown. The callback gets true to keep the password for the session and false to save without it.
void ConnectionEditor::offerSavingWithoutKeyring(const QString& failure,
                                                 std::function<void(bool)> choose) {
    m_saveRefused = true;
    m_withoutKeyring = std::move(choose);
    if (!m_keyringOffer) {
        m_keyringOffer = new QWidget(this);
        m_keyringOffer->setObjectName(QStringLiteral("keyringOffer"));
        auto* column = new QVBoxLayout(m_keyringOffer);
        column->setContentsMargins(0, 0, 0, 0);
        m_keyringFailure = new QLabel(m_keyringOffer);
        m_keyringFailure->setObjectName(QStringLiteral("keyringFailure"));
        m_keyringFailure->setWordWrap(true);
        column->addWidget(m_keyringFailure);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* keep = new QPushButton(QStringLiteral("Keep for This Session"), m_keyringOffer);
        keep->setObjectName(QStringLiteral("keepForSession"));
        keep->setAutoDefault(false);
        auto* without = new QPushButton(QStringLiteral("Save Without Password"), m_keyringOffer);
        without->setObjectName(QStringLiteral("saveWithoutPassword"));
        without->setAutoDefault(false);
        row->addWidget(keep);
        row->addWidget(without);
        column->addLayout(row);
        auto take = [this](bool keepForSession) {
            // Taken out of the member before the call, so each callback runs at most once, and a
            // new offer made during the call can store its own without being overwritten.
            const auto choose = std::exchange(m_withoutKeyring, nullptr);
            QPointer<ConnectionEditor> self(this);
            // Cleared before the choice is carried out, since the offer itself had set it. If the
            // second attempt fails as well, the callback sets it again and the dialog stays, by
            // the same check as in save().
            m_saveRefused = false;
            if (choose) {
                choose(keepForSession);
            }
            if (self && !m_saveRefused && !m_stopSave) {
                accept();
            }
        };
        connect(keep, &QPushButton::clicked, this, [take] { take(true); });
        connect(without, &QPushButton::clicked, this, [take] { take(false); });
        // Position 1 is directly below the scrolling form and above ssh's questions. The cast
        // relies on the constructor having given the dialog a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->insertWidget(1, m_keyringOffer);
    }
    m_keyringFailure->setText(
        QStringLiteral("The password couldn’t be saved in the keyring, so nothing was saved "
                       "yet (%1). Keep the password for this session only, or save the "
                       "connection without it; Velto asks for it when you connect.")
            .arg(failure));
    m_keyringOffer->show();
}

} // namespace velto
